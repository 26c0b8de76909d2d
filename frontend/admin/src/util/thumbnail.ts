// The small version of a picture the shop's goods grid shows: drawn once, at
// upload, and stored beside the picture as "<its md5>-s.jpg".
const WIDTH = 400;

export function thumbnailName(md5: string): string {
  return `${md5}-s.jpg`;
}

export async function smallVersion(file: Blob, width = WIDTH): Promise<Blob | null> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return null; // not a picture the browser can draw
  }
  const scale = Math.min(1, width / bitmap.width);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(bitmap.width * scale));
  canvas.height = Math.max(1, Math.round(bitmap.height * scale));
  const context = canvas.getContext('2d');
  if (!context) return null;
  context.fillStyle = '#fff'; // JPEG has no transparency
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  bitmap.close();
  return new Promise((done) => canvas.toBlob((blob) => done(blob), 'image/jpeg', 0.82));
}
