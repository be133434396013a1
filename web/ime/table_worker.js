// Reads a table file (a File) off the page's thread: refuses one larger
// than the import cap before reading it, decodes it as UTF-8 (bytes that
// are not UTF-8 become U+FFFD, which the checks refuse line by line) and
// parses it (word_table.js). Answers {parsed} or {error}.
import {kImportBytesMax, parseTable} from './word_table.js';

self.onmessage = async ({data: file}) => {
  try {
    if (!(file instanceof Blob) || file.size > kImportBytesMax) {
      self.postMessage({
        error: `파일이 너무 큽니다 · the file is larger than ${
          kImportBytesMax / 1048576
        } MiB`,
      });
      return;
    }
    const text = new TextDecoder('utf-8').decode(await file.arrayBuffer());
    self.postMessage({parsed: parseTable(text)});
  } catch (error) {
    self.postMessage({
      error: `파일을 읽을 수 없습니다 · the file cannot be read (${
        error?.message ?? error
      })`,
    });
  }
};
