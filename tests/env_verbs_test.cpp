// One shell's identity and the prompt recipes, in real child shells (bash, and zsh and fish
// where installed) running the built velmora and real git in a temporary home: a commit made
// after `velmora env`, and after `env --unset`, read back with git log.
#include "verbs_fixture.hpp"

namespace velmora {
namespace {

class EnvVerbs : public Verbs {
 protected:
  std::string dir;  // a repository in the folder of "Home"

  void SetUp() override {
    Verbs::SetUp();
    ::unsetenv("VELMORA_ENV");
    ::unsetenv("VELMORA_ENV_BASE");
    fs::path exe = fs::path(VELMORA_EXE).parent_path();
    ::setenv("PATH", (exe.string() + ":" + ::getenv("PATH")).c_str(), 1);
    identity("Global", "global@example.org");
    fs::create_directories(home / "home");
    store(R"([{"id":"h1","name":"Home","email":"ana@home.example","directories":["~/home"]},
              {"id":"w1","name":"Work","email":"ana@work.example",
               "accounts":[{"host":"github.com","username":"ana-work"}]}])");
    dir = repo(home / "home" / "app");
  }

  static bool installed(const std::string& shell) { return fs::exists("/usr/bin/" + shell) || fs::exists("/bin/" + shell); }

  // Runs `script` in `shell` in the repository; its standard output, or the failure.
  std::string in_shell(const std::string& shell, const std::string& script) {
    auto r = run_process({"env", "-C", dir, shell, "-c", script});
    if (!r) return "cannot run " + shell;
    return r->exit_code == 0 ? r->out : "exit " + std::to_string(r->exit_code) + ": " + r->out + r->err;
  }
};

TEST_F(EnvVerbs, ACommitInTheShellIsTheProfilesUntilUnset) {
  struct Case {
    std::string shell, use, unuse;
  } cases[] = {
      {"bash", "eval \"$(velmora env Work --shell bash)\"", "eval \"$(velmora env --unset --shell bash)\""},
      {"zsh", "eval \"$(velmora env Work --shell zsh)\"", "eval \"$(velmora env --unset --shell zsh)\""},
      {"fish", "velmora env Work --shell fish | source", "velmora env --unset --shell fish | source"},
  };
  for (const auto& c : cases) {
    if (!installed(c.shell)) continue;
    SCOPED_TRACE(c.shell);
    // The shell's own GIT_CONFIG_ entry stays below the profile's, and comes back alone.
    std::string own = c.shell == "fish" ? "set -gx GIT_CONFIG_COUNT 1; set -gx GIT_CONFIG_KEY_0 core.abbrev; "
                                          "set -gx GIT_CONFIG_VALUE_0 12; "
                                        : "export GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.abbrev GIT_CONFIG_VALUE_0=12; ";
    std::string script = own + c.use + "; git commit -q --allow-empty -m in-env; git log -1 --format='%an <%ae>'; "
                         "git config credential.https://github.com.username; git config core.abbrev; "
                         "velmora which | head -n 1; velmora status | grep 'This shell'; velmora status --format %s; " +
                         c.unuse + "; git commit -q --allow-empty -m after; git log -1 --format='%an <%ae>'; "
                         "git config core.abbrev; velmora status --format %s; echo \"[$VELMORA_ENV]\"";
    std::string out = in_shell(c.shell, script);
    EXPECT_TRUE(out.starts_with("Work <ana@work.example>\nana-work\n12\n")) << out;
    EXPECT_TRUE(contains(out, "from velmora env of profile \"Work\" in this shell")) << out;
    EXPECT_TRUE(contains(out, "profile \"Work\" (velmora env), over the global configuration")) << out;
    EXPECT_TRUE(out.ends_with("env\nHome <ana@home.example>\n12\nrule\n[]\n")) << out;
  }
  // Nothing global changed.
  EXPECT_EQ(git({"config", "--global", "user.email"}), "global@example.org\n");
}

TEST_F(EnvVerbs, TheGuardNamesItWhenItRefuses) {
  std::string out = in_shell("bash", "eval \"$(velmora env Work)\"; velmora guard 2>&1; echo \"exit $?\"");
  EXPECT_TRUE(contains(out, "from velmora env of profile \"Work\" in this shell. Fix: velmora env --unset")) << out;
  EXPECT_TRUE(out.ends_with("exit 1\n")) << out;

  auto r = run({.verb = V::Env, .unset = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "nothing to take away")) << r.err;
}

TEST_F(EnvVerbs, PromptRecipesShowWhoCommitsHere) {
  struct Case {
    std::string shell, script;
  } cases[] = {
      {"bash", "PS1='$ '; eval \"$(velmora prompt bash)\"; echo \"${PS1@P}\""},
      {"zsh", "PROMPT='$ '; eval \"$(velmora prompt zsh)\"; print -P -- \"$PROMPT\""},
      {"fish", "function fish_prompt; echo -n '$ '; end; velmora prompt fish | source; fish_prompt; echo"},
  };
  for (const auto& c : cases) {
    if (!installed(c.shell)) continue;
    EXPECT_EQ(in_shell(c.shell, c.script), "(Home) $ \n") << c.shell;
  }
  // Outside any profile's folder the e-mail address stands in for a profile's name.
  dir = repo(root / "elsewhere");
  EXPECT_EQ(in_shell("bash", cases[0].script), "(global@example.org) $ \n");
  for (const char* kind : {"starship", "p10k"})
    EXPECT_TRUE(contains(run({.verb = V::Prompt, .shell = kind}).out, "velmora status --format '%e %p'")) << kind;
}

}  // namespace
}  // namespace velmora
