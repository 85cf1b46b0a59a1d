// The page's command table against the native one: every command the page calls
// must be registered natively, every key it sends must be one the native side
// reads, and every key the native side requires must be sent. A key renamed on
// one side only is otherwise silently ignored (or refused) at run time.
//
// The native listing comes from the test driver, `zz-dispatch --commands`
// ({name: [key, "key?" when optional]}); the page's from the types in
// commands.ts, read with the TypeScript compiler.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

type Keys = Record<string, string[]>;

// Commands the page already calls whose native side has not landed yet. Remove
// a name here once it is registered (the test says so).
const NOT_BUILT_YET = new Set<string>([]);

const DRIVER = process.env.ZZ_DISPATCH ?? join(__dirname, "../../../build/tests/zz-dispatch");

function nativeKeys(): Keys {
  if (!existsSync(DRIVER)) {
    throw new Error(`${DRIVER} is missing: build the native side first (make build), or set ZZ_DISPATCH`);
  }
  return JSON.parse(execFileSync(DRIVER, ["--commands"], { encoding: "utf8", timeout: 60_000 }));
}

/** {name: keys} of an interface whose members are [args, result] tuples; "key?" when optional. */
export function pageKeys(file: string, table = "CommandTable"): Keys {
  const program = ts.createProgram([file], { strict: true, noEmit: true, skipLibCheck: true, types: [] });
  const checker = program.getTypeChecker();
  const decl = program
    .getSourceFile(file)
    ?.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === table);
  if (!decl) throw new Error(`no interface ${table} in ${file}`);
  const out: Keys = {};
  for (const command of checker.getPropertiesOfType(checker.getTypeAtLocation(decl))) {
    const tuple = checker.getTypeOfSymbolAtLocation(command, decl) as ts.TypeReference;
    const args = checker.getTypeArguments(tuple)[0];
    out[command.name] = checker
      .getPropertiesOfType(args)
      .map((k) => (k.flags & ts.SymbolFlags.Optional ? `${k.name}?` : k.name));
  }
  return out;
}

/** What is wrong between the two tables, one line per fault; empty when they agree. */
export function compareTables(page: Keys, native: Keys, notBuilt: Set<string> = new Set()): string[] {
  const faults: string[] = [];
  const bare = (k: string) => k.replace(/\?$/, "");
  for (const [name, sent] of Object.entries(page)) {
    const read = native[name];
    if (!read) {
      if (!notBuilt.has(name)) faults.push(`${name}: the page calls it, but no native command has that name`);
      continue;
    }
    if (notBuilt.has(name)) faults.push(`${name}: registered natively now; take it off the not-built list`);
    const readNames = new Set(read.map(bare));
    for (const k of sent) {
      if (!readNames.has(bare(k))) faults.push(`${name}: the page sends \`${bare(k)}\`, which the native side never reads`);
    }
    const sentNames = new Map(sent.map((k) => [bare(k), k.endsWith("?")]));
    for (const k of read.filter((k) => !k.endsWith("?"))) {
      if (!sentNames.has(k)) faults.push(`${name}: the native side requires \`${k}\`, which the page does not send`);
      else if (sentNames.get(k)) faults.push(`${name}: the native side requires \`${k}\`, which the page may leave out`);
    }
  }
  return faults;
}

// Building a TypeScript program takes seconds on a loaded machine: once, with room.
const SLOW = { timeout: 120_000 };
let page: Keys | undefined;
const commandsTs = () => (page ??= pageKeys(join(__dirname, "commands.ts")));

describe("command table", () => {
  it("finds each kind of disagreement", () => {
    const native = { a: ["x", "y?"], b: [], c: ["z"] };
    expect(compareTables({ a: ["x", "y"], b: [], c: ["z"] }, native)).toEqual([]);
    expect(compareTables({ a: ["x"], b: [] }, native)).toEqual([]);
    expect(compareTables({ a: ["x", "w"], b: ["x"], c: ["z?"], d: [], e: [] }, native, new Set(["b", "e"]))).toEqual([
      "a: the page sends `w`, which the native side never reads",
      "b: registered natively now; take it off the not-built list",
      "b: the page sends `x`, which the native side never reads",
      "c: the native side requires `z`, which the page may leave out",
      "d: the page calls it, but no native command has that name",
    ]);
    expect(compareTables({ a: ["y"] }, native)).toEqual(["a: the native side requires `x`, which the page does not send"]);
  });

  it("reads the page's keys from the types, optional ones marked", SLOW, () => {
    const keys = commandsTs();
    expect(keys.load_session).toEqual(["sessionId", "source", "cwd", "beforeIdx?"]);
    expect(keys.list_sessions).toEqual([]);
    expect(keys["plugin:opener|open_url"]).toEqual(["url"]);
  });

  it("the page and the native side agree on every command and argument key", SLOW, () => {
    const faults = compareTables(commandsTs(), nativeKeys(), NOT_BUILT_YET);
    expect(faults).toEqual([]);
  });
});
