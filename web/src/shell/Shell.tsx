import { useRef, useState, type ReactNode } from "react";
import { Header, type HeaderProps } from "./Header";
import { Sidebar, type SidebarProps } from "./Sidebar";
import { CommandPalette, type PaletteProps } from "./CommandPalette";

/** The main window once the gate is open: sidebar, palette, header and the view. */
export function Shell({
  sidebar,
  palette,
  header,
  children,
}: {
  sidebar: SidebarProps;
  palette: PaletteProps;
  header: HeaderProps;
  children: ReactNode;
}) {
  return (
    <div data-testid="shell" className="flex h-full bg-bg text-fg">
      <Sidebar {...sidebar} />
      <main className="relative flex min-w-0 flex-1 flex-col">
        <Header {...header} />
        <SoftLight>{children}</SoftLight>
      </main>
      <CommandPalette {...palette} />
    </div>
  );
}

/** A faint light under the pointer while it is over the main area. */
function SoftLight({ children }: { children: ReactNode }) {
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  const frame = useRef(0);
  const last = useRef<{ x: number; y: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const onMove = (e: React.MouseEvent) => {
    const r = box.current?.getBoundingClientRect();
    if (!r) return;
    last.current = { x: e.clientX - r.left, y: e.clientY - r.top };
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      setPos(last.current);
    });
  };
  const onLeave = () => {
    if (frame.current) cancelAnimationFrame(frame.current);
    frame.current = 0;
    setPos(null);
  };
  return (
    <div ref={box} className="relative min-h-0 flex-1 overflow-auto" onMouseMove={onMove} onMouseLeave={onLeave}>
      {pos && (
        // Clipped to the box: a decoration never gives the box anything to scroll.
        <div aria-hidden className="pointer-events-none absolute inset-0 z-0 overflow-hidden">
          <div
            className="absolute h-[480px] w-[480px] rounded-full"
            style={{
              left: pos.x - 240,
              top: pos.y - 240,
              background: "radial-gradient(circle, rgba(124,92,255,0.08), transparent 65%)",
            }}
          />
        </div>
      )}
      <div className="relative z-10 h-full">{children}</div>
    </div>
  );
}
