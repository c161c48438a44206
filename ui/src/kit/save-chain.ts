// Profile-list saves run one after the other, in the order asked, each after the previous
// one has finished whether it worked or not.

export type SaveChain = <T>(task: () => Promise<T>) => Promise<T>;

export function createSaveChain(): SaveChain {
  let last: Promise<unknown> = Promise.resolve();
  return (task) => {
    const run = last.then(task);
    last = run.catch(() => undefined);
    return run;
  };
}
