import helmet from "../assets/zelo-helmet-bg.webp";
import { StarField } from "../components/StarField";

export function BootSplash({ message }: { message: string }) {
  return (
    <div
      data-drag-region
      data-testid="boot-splash"
      className="relative flex h-full w-full select-none flex-col items-center justify-center overflow-hidden"
      style={{ background: "#08060f", color: "#e7e7ea" }}
    >
      <StarField />
      <img src={helmet} alt="" draggable={false} className="zz-float relative w-40" />
      <h1 className="relative mt-6 text-2xl font-semibold tracking-tight">ZudoZudevu</h1>
      <div className="relative mt-3 flex items-center gap-2 text-sm text-[#9a97a8]">
        <span className="zz-pulse inline-block h-2 w-2 rounded-full bg-[#7c5cff]" />
        <span data-testid="boot-message">{message}</span>
      </div>
    </div>
  );
}
