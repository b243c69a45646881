// One download button of the settings dialog: fetches one archive into
// LD/tmp and leaves it there. A button runs one download at a time.
import { toast } from 'svelte-sonner';
import { modelUrl } from '$lib/config/settings';
import { download } from '$lib/native/download';
import { BaseDirectory, mkdir } from '$lib/native/fs';
import { appLocalDataDir, join } from '$lib/native/path';
import { describeFailure, removeQuietly } from './archives';
import { percentOf } from './progress';

export interface TabDownloadState {
  /** Whole percent; null while the server gives no size. */
  percent: number | null;
  busy: boolean;
}

export async function downloadToTmp(archive: string, view: TabDownloadState): Promise<void> {
  if (view.busy) return;
  view.busy = true;
  view.percent = 0;
  let target: string | null = null;
  try {
    await mkdir('tmp', { baseDir: BaseDirectory.AppLocalData, recursive: true });
    target = await join(await appLocalDataDir(), 'tmp', archive);
    let sum = 0;
    await download(modelUrl(archive), target, ({ progress, total }) => {
      console.log('Uploaded ', progress, ' of ', total, ' bytes');
      sum += progress;
      view.percent = percentOf(sum, total);
    });
  } catch (error) {
    console.error('Download failed:', error);
    toast.error(`Failed to download ${archive}: ${describeFailure(error)}`);
    if (target) await removeQuietly(target);
  } finally {
    view.busy = false;
  }
}
