import { describe, expect, it } from "vitest";
import { jpegInfo, pdfParts } from "./pdfFile";

const sof = (marker: number, height: number, width: number, components: number) => [0xff, marker, 0x00, 0x11, 0x08, height >> 8, height & 255, width >> 8, width & 255, components];
const app0 = [0xff, 0xe0, 0x00, 0x10, ...Array.from({ length: 14 }, () => 0x4a)];

describe("a page picture's frame header", () => {
  it.each([
    ["a baseline picture after its APP0", [0xff, 0xd8, ...app0, ...sof(0xc0, 2200, 1520, 3)], { width: 1520, height: 2200, components: 3 }],
    ["a progressive grey picture after fill bytes", [0xff, 0xd8, 0xff, 0xff, ...sof(0xc2, 10, 300, 1)], { width: 300, height: 10, components: 1 }],
    ["a picture whose tables come first", [0xff, 0xd8, 0xff, 0xc4, 0x00, 0x03, 0x00, ...sof(0xc1, 1, 1, 4)], { width: 1, height: 1, components: 4 }],
    ["no JPEG", [0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 0], null],
    ["a picture cut short in its header", [0xff, 0xd8, ...sof(0xc0, 20, 20, 3).slice(0, 7)], null],
    ["picture data before any frame header", [0xff, 0xd8, 0xff, 0xda, 0x00, 0x08, 1, 2, 3, 4, 5, 6], null],
    ["a frame of no size", [0xff, 0xd8, ...sof(0xc0, 0, 20, 3)], null],
    ["a frame of two components", [0xff, 0xd8, ...sof(0xc0, 20, 20, 2)], null],
  ])("%s", (_name, bytes, expected) => {
    expect(jpegInfo(new Uint8Array(bytes))).toEqual(expected);
  });
});

describe("the file's parts", () => {
  it("are texts of the file's own and each picture's blob as it is, none joined", () => {
    const jpeg = new Blob([new Uint8Array([0xff, 0xd8, ...sof(0xc0, 4, 4, 3), 0xff, 0xd9])]);
    const page = { jpeg, info: { width: 4, height: 4, components: 3 as const }, xMm: 10, yMm: 10, widthMm: 190, heightMm: 100 };
    const parts = [...pdfParts([page, page])];
    expect(parts.filter((part) => part === jpeg)).toHaveLength(2);
    const texts = parts.filter((part) => ArrayBuffer.isView(part)).map((part) => new TextDecoder("latin1").decode(part as Uint8Array));
    const whole = texts.join("");
    expect(whole).toContain("/Kids [3 0 R 6 0 R] /Count 2");
    expect(whole).toContain(`/Filter /DCTDecode /Length ${jpeg.size}`);
    // 10 mm from the left, 10 mm from the top: the picture's bottom edge 110 mm down.
    expect(whole).toContain("q\n538.58 0 0 283.46 28.35 530.08 cm\n/P0 Do\nQ");
    expect(whole).toMatch(/trailer\n<< \/Size 9 \/Root 1 0 R >>\nstartxref\n\d+\n%%EOF\n$/);
  });
});
