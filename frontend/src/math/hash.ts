// FNV-1a (32 bits) over a text's UTF-16 code units, as eight hex digits: the
// short, stable hash that generated media carry in their file names, so that a
// changed file never meets a cached copy.
export function fnv1aHex(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return (h >>> 0).toString(16).padStart(8, "0");
}
