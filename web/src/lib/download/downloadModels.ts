// The download screen's sequence: size query, then per archive download and
// unpack. Any failure ends in an error toast and a screen ready for another
// attempt; "All downloads completed!" follows only a run without failures.
import { toast } from 'svelte-sonner';
import { modelUrl } from '$lib/config/settings';
import { invoke, type UnzipResult } from '$lib/native/commands';
import { download } from '$lib/native/download';
import { rename } from '$lib/native/fs';
import { head } from '$lib/native/http';
import { appLocalDataDir, join } from '$lib/native/path';
import { MODEL_ARCHIVES, describeFailure, removeQuietly, type ModelArchive } from './archives';
import { contentLength, etaSeconds, formatEta, percentOf } from './progress';

export interface DownloadScreenState {
  /** Whole percent over both archives; null while the total size is unknown. */
  percent: number | null;
  estimate: string;
  busy: boolean;
  done: boolean;
}

async function totalSize(): Promise<number> {
  let total = 0;
  for (const archive of MODEL_ARCHIVES) {
    const response = await head(modelUrl(archive.name));
    if (response.status < 200 || response.status > 299)
      throw new Error(`status ${response.status} for ${archive.name}`);
    total += contentLength(response.headers);
  }
  return total;
}

/**
 * Unpacks into a staging folder that replaces the model folder only once the
 * whole archive is out, so a failed unpack never leaves a folder that counts
 * as an installed model. Answers the failure text, or null on success.
 */
async function unpack(modelsDir: string, archive: ModelArchive, archivePath: string): Promise<string | null> {
  const target = await join(modelsDir, archive.folder);
  const staging = await join(modelsDir, `.${archive.folder}.unpacking`);
  await removeQuietly(staging, true);
  let result: UnzipResult;
  try {
    result = await invoke('unzip', { filename: archivePath, folder: staging });
  } catch (error) {
    await removeQuietly(staging, true);
    return describeFailure(error);
  }
  console.log('result', result);
  if (!result.success) {
    await removeQuietly(staging, true);
    return result.message;
  }
  try {
    await removeQuietly(target, true);
    await rename(staging, target);
  } catch (error) {
    await removeQuietly(staging, true);
    return describeFailure(error);
  }
  console.log(archive.name + ' unzipped successfully.');
  await removeQuietly(archivePath);
  return null;
}

export async function downloadModels(view: DownloadScreenState): Promise<void> {
  if (view.busy) return;
  view.busy = true;
  view.percent = 0;
  view.estimate = '—';
  try {
    const modelsDir = await join(await appLocalDataDir(), 'models');
    let total: number;
    try {
      total = await totalSize();
    } catch (error) {
      console.error('Size query failed:', error);
      toast.error('Failed to get the model sizes: ' + describeFailure(error));
      return;
    }
    view.percent = percentOf(0, total);
    const start = Date.now();
    let received = 0;
    let unpacked = true;
    for (const archive of MODEL_ARCHIVES) {
      const archivePath = await join(modelsDir, archive.name);
      try {
        await download(modelUrl(archive.name), archivePath, ({ progress }) => {
          received += progress;
          view.percent = percentOf(received, total);
          const eta = etaSeconds(total, received, (Date.now() - start) / 1000);
          if (eta !== null) view.estimate = formatEta(eta);
        });
      } catch (error) {
        console.error('Download failed:', error);
        await removeQuietly(archivePath);
        toast.error(`Failed to download ${archive.name}: ${describeFailure(error)}`);
        return;
      }
      const failure = await unpack(modelsDir, archive, archivePath);
      if (failure !== null) {
        toast.error(`Failed to unzip ${archive.name}: ${failure}`);
        unpacked = false;
      }
    }
    if (!unpacked) return;
    toast.success('All downloads completed!');
    view.percent = 100;
    view.done = true;
  } catch (error) {
    console.error('Model download failed:', error);
    toast.error('Model download failed: ' + describeFailure(error));
  } finally {
    view.busy = false;
  }
}
