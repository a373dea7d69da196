// Converts export files off the window's main thread (see convertJob.ts).
import { answerConvert, type ConvertJob } from './convertJob';

self.onmessage = async (e: MessageEvent<ConvertJob>) => self.postMessage(await answerConvert(e.data));
