// Files waiting in the composer and how they are handed to a turn.
import { nanoid } from "nanoid";
import type { Attachment } from "../bridge/records";

export const MAX_FILES = 10;
export const MAX_FILE_BYTES = 20 * 1024 * 1024;
export const TOO_LARGE = "All files exceed the maximum size.";
export const TOO_MANY = "Too many files. Some were not added.";

export interface ComposerFile {
  id: string;
  filename: string;
  mediaType: string;
  /** An object URL for the preview. */
  url: string;
}

/**
 * Which files of a batch join the `have` already waiting: files over the size
 * limit are left out, then as many as there is room for. `notice` is the
 * message to show, if any.
 */
export function admit<F extends { size: number }>(batch: readonly F[], have: number): { added: F[]; notice: string | null } {
  const fitting = batch.filter((f) => f.size <= MAX_FILE_BYTES);
  if (batch.length > 0 && fitting.length === 0) return { added: [], notice: TOO_LARGE };
  const room = Math.max(0, MAX_FILES - have);
  return { added: fitting.slice(0, room), notice: fitting.length > room ? TOO_MANY : null };
}

export function toComposerFile(f: File): ComposerFile {
  return { id: nanoid(), filename: f.name, mediaType: f.type, url: URL.createObjectURL(f) };
}

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => (typeof r.result === "string" ? resolve(r.result) : reject(new Error("unreadable")));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(blob);
  });
}

/** The file's content as a base64 data URL; its object URL when it cannot be read. */
async function dataUrlOf(f: ComposerFile): Promise<string> {
  try {
    const res = await fetch(f.url);
    return await readAsDataUrl(await res.blob());
  } catch {
    return f.url;
  }
}

export async function toAttachments(files: readonly ComposerFile[]): Promise<Attachment[]> {
  const urls = await Promise.all(files.map(dataUrlOf));
  return files
    .map((f, i) => ({
      name: f.filename || "attachment",
      mediaType: f.mediaType || "application/octet-stream",
      dataUrl: urls[i],
    }))
    .filter((a) => a.dataUrl !== "");
}
