// The report's PDF file, made part by part: A4 portrait pages, each showing
// one JPEG picture as it was encoded (the file holds the JPEG's own bytes).
// The parts are small texts and the pictures themselves, so the file is
// never held whole: it is written or downloaded as its parts come.

/** An A4 page in points, as PDF readers name the size. */
export const a4Points = Object.freeze({ width: 595.28, height: 841.89 });
const pointsPerMm = 72 / 25.4;

/** A JPEG's size and colour components, read from its frame header. */
export interface JpegInfo {
  width: number;
  height: number;
  components: 1 | 3 | 4;
}

/**
 * The frame header of a JPEG (its first SOF marker), or null when the bytes
 * are no JPEG or end before it: such a picture never becomes a page.
 */
export function jpegInfo(bytes: Uint8Array): JpegInfo | null {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1]!;
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    // Markers without a length.
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    const length = (bytes[at + 2]! << 8) | bytes[at + 3]!;
    if (length < 2) return null;
    const frame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (frame) {
      if (at + 10 > bytes.length) return null;
      const height = (bytes[at + 5]! << 8) | bytes[at + 6]!;
      const width = (bytes[at + 7]! << 8) | bytes[at + 8]!;
      const components = bytes[at + 9]!;
      if (width === 0 || height === 0 || (components !== 1 && components !== 3 && components !== 4)) return null;
      return { width, height, components };
    }
    // The picture's data starts: no frame header came before it.
    if (marker === 0xda || marker === 0xd9) return null;
    at += 2 + length;
  }
  return null;
}

/** One page: its picture and where it stands, in millimetres from the page's top left. */
export interface PdfPicturePage {
  jpeg: Blob;
  info: JpegInfo;
  xMm: number;
  yMm: number;
  widthMm: number;
  heightMm: number;
}

/** A part of the file: a text of the file's own, or a picture's bytes as they are. */
export type PdfPart = Uint8Array | Blob;

/** A blob's bytes (through a FileReader where blobs cannot answer them themselves). */
export function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return blob.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("无法读取页面图片"));
    reader.readAsArrayBuffer(blob);
  });
}

const encoder = new TextEncoder();
const num = (value: number) => {
  const text = value.toFixed(2);
  return text.endsWith(".00") ? text.slice(0, -3) : text;
};
const colourSpace = (components: JpegInfo["components"]) =>
  components === 1 ? "/DeviceGray" : components === 3 ? "/DeviceRGB" : "/DeviceCMYK /Decode [1 0 1 0 1 0 1 0]";

/**
 * The file's parts in order. Objects: 1 the catalog, 2 the page tree, then
 * three a page (the page, its drawing, its picture); the cross-reference
 * table at the end gives where each starts.
 */
export function* pdfParts(pages: readonly PdfPicturePage[]): Generator<PdfPart> {
  const offsets: number[] = [];
  let at = 0;
  const text = (value: string): Uint8Array => {
    const bytes = encoder.encode(value);
    at += bytes.length;
    return bytes;
  };
  const object = (body: string) => {
    offsets.push(at);
    return text(`${offsets.length} 0 obj\n${body}\nendobj\n`);
  };
  // The second line's bytes past 127 mark the file as binary.
  const header = new Uint8Array([...encoder.encode("%PDF-1.3\n%"), 0xe2, 0xe3, 0xcf, 0xd3, 0x0a]);
  at += header.length;
  yield header;
  yield object("<< /Type /Catalog /Pages 2 0 R >>");
  const kids = pages.map((_, i) => `${3 + 3 * i} 0 R`).join(" ");
  yield object(`<< /Type /Pages /Kids [${kids}] /Count ${pages.length} >>`);
  for (const [i, page] of pages.entries()) {
    const first = 3 + 3 * i;
    yield object(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${a4Points.width} ${a4Points.height}] ` +
        `/Resources << /ProcSet [/PDF /ImageB /ImageC] /XObject << /P0 ${first + 2} 0 R >> >> /Contents ${first + 1} 0 R >>`,
    );
    const w = page.widthMm * pointsPerMm;
    const h = page.heightMm * pointsPerMm;
    const x = page.xMm * pointsPerMm;
    const y = a4Points.height - (page.yMm + page.heightMm) * pointsPerMm;
    const drawing = `q\n${num(w)} 0 0 ${num(h)} ${num(x)} ${num(y)} cm\n/P0 Do\nQ`;
    yield object(`<< /Length ${drawing.length} >>\nstream\n${drawing}\nendstream`);
    offsets.push(at);
    yield text(
      `${offsets.length} 0 obj\n<< /Type /XObject /Subtype /Image /Width ${page.info.width} /Height ${page.info.height} ` +
        `/ColorSpace ${colourSpace(page.info.components)} /BitsPerComponent 8 /Filter /DCTDecode /Length ${page.jpeg.size} >>\nstream\n`,
    );
    at += page.jpeg.size;
    yield page.jpeg;
    yield text("\nendstream\nendobj\n");
  }
  const table = at;
  const entries = offsets.map((offset) => `${String(offset).padStart(10, "0")} 00000 n \n`).join("");
  yield text(
    `xref\n0 ${offsets.length + 1}\n0000000000 65535 f \n${entries}` +
      `trailer\n<< /Size ${offsets.length + 1} /Root 1 0 R >>\nstartxref\n${table}\n%%EOF\n`,
  );
}
