// User-visible texts the program writes on links and in answers, shared by the scenarios.
export const passed = (status) =>
  `All checks passed - page is live (HTTP ${status}), public, no noindex, not blocked by robots.txt, and not yet indexed`;
export const notOpened = 'Dead link - page did not open at all. The site may be down or the URL is incorrect';
export const submitted = 'Submitted — your URL will be indexed as soon as possible.';
export const notSubmitted = 'Not submitted — please try again.';
export const foundDetail = 'Found in search results - this URL is indexed';
export const notIndexedDetail =
  'Not indexed yet — your URL will be indexed as soon as possible. Please check again later.';
export const unavailableDetail =
  'Index status could not be verified right now (search was unavailable) - please try again later';

export const serviceNames = ['Ping-O-Matic', 'Twingly', 'blo.gs', 'FC2', 'Bloggerei'];
export const minuteStamp = /^\d{4}-\d\d-\d\d \d\d:\d\d$/;

// The XML-RPC body of a weblogUpdates call, as the ping services receive it.
export function pingBody(method, ...params) {
  const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&apos;');
  return `<?xml version="1.0"?>\n<methodCall><methodName>${method}</methodName><params>` +
    params.map((p) => `<param><value><string>${esc(p)}</string></value></param>`).join('') +
    '</params></methodCall>';
}

// Lines of app.log whose message matches `re`, time stamps removed (after checking their shape).
export function logMessages(log, re) {
  return log.split('\n').filter(Boolean).map((line) => {
    const m = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}(.*)$/.exec(line);
    if (!m) throw new Error(`app.log line without a time stamp: ${line}`);
    return m[1];
  }).filter((message) => re.test(message));
}
