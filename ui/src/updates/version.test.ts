import { describe, expect, test } from 'vitest';
import { isOlder, readVersion } from './version';

describe('readVersion', () => {
  test.each([
    ['1.2.3', [1, 2, 3]],
    ['v1.2', [1, 2, 0]],
    ['  V2 ', [2, 0, 0]],
    ['1.2.3-beta', [1, 2, 3]],
    ['1.2.3.4', [1, 2, 3]],
    ['1. +2.-0', [1, 2, 0]],
    ['01.010', [1, 10, 0]],
    ['1.2.x', null],
    ['1..2', null],
    ['', null],
    ['vv1', null],
    ['1.2.', null],
    ['1.99999999999999999999', [1, '99999999999999999999', 0]],
    ['1.-007', [1, -7, 0]],
  ] as [string, (number | string)[] | null][])('%j reads as %j', (text, numbers) => {
    expect(readVersion(text)).toEqual(numbers && numbers.map((n) => BigInt(n)));
  });
});

describe('isOlder', () => {
  test.each([
    ['1.1.1', 'v1.2', true],
    ['1.2', '1.2.0', false],
    ['1.2.0', '1.2', false],
    ['1.10.0', '1.9.9', false],
    ['1.9.9', '1.10.0', true],
    ['1.1.1', '1.1.1', false],
    ['2.0.0', '1.99.99', false],
    // Unreadable: text order of the texts without their "v", untrimmed.
    ['1.2.x', '1.2.y', true],
    ['1.2.x', '1.10.0', false],
    ['v1.2.x', '1.2.x', false],
    [' 1.2.x', '1.2.x', true],
    ['1.99999999999999999998', '1.99999999999999999999', true],
    ['1.1.1', '', false],
    ['', '1.1.1', true],
  ])('%j older than %j: %s', (a, b, older) => {
    expect(isOlder(a, b)).toBe(older);
  });
});
