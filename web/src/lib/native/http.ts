// HTTP plug-in. Its scope lets the page reach the model-download endpoint only.
import { invoke } from './commands';

export interface HttpResponse {
  status: number;
  statusText: string;
  url: string;
  headers: Map<string, string>;
}

export interface FetchSendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

/** Sends a request without a body and drops the response body. Header names are lower case. */
export async function request(method: string, url: string): Promise<HttpResponse> {
  const rid = await invoke('plugin:http|fetch', {
    clientConfig: { method, url, headers: [] }
  });
  const answer = await invoke('plugin:http|fetch_send', { rid });
  // Frees the body the plug-in keeps for us.
  await invoke('plugin:http|fetch_read_body', { rid: answer.rid }).catch(() => undefined);
  const headers = new Map<string, string>();
  for (const [name, value] of answer.headers) headers.set(name.toLowerCase(), value);
  return { status: answer.status, statusText: answer.statusText, url: answer.url, headers };
}

export function head(url: string): Promise<HttpResponse> {
  return request('HEAD', url);
}
