// Rendering must not change anything outside the render: a component or hook
// that writes a ref or another object's field while it renders breaks under
// concurrent rendering (a render may run twice or be thrown away). Such writes
// belong in effects, event handlers or constructors. This reads every
// component and hook of the page and fails on a property write in its body
// outside a nested function.
import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const SRC = join(__dirname, "..");

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const p = join(dir, d.name);
    if (d.isDirectory()) return sources(p);
    return /\.tsx?$/.test(d.name) && !/\.test\.tsx?$/.test(d.name) && !d.name.endsWith(".d.ts") ? [p] : [];
  });
}

const isRenderFunctionName = (name: string) => /^(use[A-Z0-9]|[A-Z])/.test(name);

/** Components and hooks: named functions, or functions given to a const of such a name (also through memo/forwardRef). */
function renderFunctions(file: ts.SourceFile): Array<{ name: string; body: ts.Node }> {
  const out: Array<{ name: string; body: ts.Node }> = [];
  const fnOf = (e: ts.Expression | undefined): ts.FunctionLikeDeclaration | undefined => {
    if (!e) return undefined;
    if (ts.isArrowFunction(e) || ts.isFunctionExpression(e)) return e;
    if (ts.isCallExpression(e)) return fnOf(e.arguments[0]);
    return undefined;
  };
  const visit = (n: ts.Node) => {
    if (ts.isFunctionDeclaration(n) && n.name && n.body && isRenderFunctionName(n.name.text)) {
      out.push({ name: n.name.text, body: n.body });
    } else if (ts.isVariableDeclaration(n) && ts.isIdentifier(n.name) && isRenderFunctionName(n.name.text)) {
      const fn = fnOf(n.initializer);
      if (fn?.body) out.push({ name: n.name.text, body: fn.body });
    }
    ts.forEachChild(n, visit);
  };
  visit(file);
  return out;
}

const ASSIGNMENTS = new Set([
  ts.SyntaxKind.EqualsToken,
  ts.SyntaxKind.PlusEqualsToken,
  ts.SyntaxKind.MinusEqualsToken,
  ts.SyntaxKind.BarBarEqualsToken,
  ts.SyntaxKind.QuestionQuestionEqualsToken,
  ts.SyntaxKind.AmpersandAmpersandEqualsToken,
]);

/** Property writes in `body` that run while rendering (nested functions run later). */
export function renderWrites(source: string, fileName = "x.tsx"): string[] {
  const file = ts.createSourceFile(fileName, source, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const found: string[] = [];
  for (const { name, body } of renderFunctions(file)) {
    const walk = (n: ts.Node) => {
      if (n !== body && ts.isFunctionLike(n)) return;
      if (ts.isClassLike(n)) return;
      const target = ts.isBinaryExpression(n) && ASSIGNMENTS.has(n.operatorToken.kind) ? n.left : null;
      const mutated =
        (ts.isPrefixUnaryExpression(n) || ts.isPostfixUnaryExpression(n)) &&
        (n.operator === ts.SyntaxKind.PlusPlusToken || n.operator === ts.SyntaxKind.MinusMinusToken)
          ? n.operand
          : target;
      if (mutated && (ts.isPropertyAccessExpression(mutated) || ts.isElementAccessExpression(mutated))) {
        const { line } = file.getLineAndCharacterOfPosition(n.getStart());
        found.push(`${name}:${line + 1}: ${mutated.getText()}`);
      }
      ts.forEachChild(n, walk);
    };
    walk(body);
  }
  return found;
}

describe("render purity", () => {
  it("finds a ref or store write in a component or hook body, and none inside its callbacks", () => {
    const src = `
      function Root() {
        const r = useRef(0);
        r.current = 1;
        store.inputs = { a: 1 };
        useEffect(() => { r.current = 2; });
        const onClick = () => { store.inputs = {}; };
        return <div onClick={onClick} />;
      }
      const useThing = (v) => { const box = useRef(v); box.current++; return box; };
      export const Memoed = memo(function Inner() { cache[key] = 1; return null; });
      function helper() { obj.x = 1; }
    `;
    expect(renderWrites(src)).toEqual([
      "Root:4: r.current",
      "Root:5: store.inputs",
      "useThing:10: box.current",
      "Memoed:11: cache[key]",
    ]);
  });

  it("no component or hook of the page writes during render", () => {
    const found = sources(SRC).flatMap((f) =>
      renderWrites(readFileSync(f, "utf8"), f).map((w) => `${relative(SRC, f)} ${w}`),
    );
    expect(found).toEqual([]);
  }, 60_000);
});
