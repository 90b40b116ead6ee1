/*
 * Builds the HTML page of an in-browser GraphQL console and wraps it in an HTTP response.
 * PlaygroundResponse calls PlaygroundPage, which copies the constant template and fills its two
 * placeholders, each value escaped for the place where it lands: HTML text for the title, script
 * for the endpoint. The page's own script then does the querying from the browser. Nothing is
 * cached or shared between calls, so the page is built anew for each response.
 */
#include <boost/beast/http.hpp>
#include <cstdio>
#include <string>

#include "base/strings.h"
#include "graphql/transport/handler.h"

namespace gqlserver::transport {

namespace {

// The page is self-contained (no scripts from elsewhere), so it works
// offline. Queries and mutations go by POST, subscriptions over
// "graphql-transport-ws" on the same path.
constexpr char kPage[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>@TITLE@</title>
<style>
body{margin:0;font:14px system-ui,sans-serif;display:flex;flex-direction:column;height:100vh}
header{padding:8px 12px;background:#222;color:#eee;display:flex;gap:12px;align-items:center}
header h1{font-size:16px;margin:0;flex:1}
main{flex:1;display:flex;min-height:0}
section{flex:1;display:flex;flex-direction:column;min-width:0;border-right:1px solid #ccc}
textarea,pre{flex:1;margin:0;padding:8px;border:0;font:13px ui-monospace,monospace;resize:none;overflow:auto}
#variables{flex:0 0 25%;border-top:1px solid #ccc}
label{padding:4px 8px;background:#f3f3f3;font-size:12px}
button{font:inherit;padding:4px 14px}
</style>
</head>
<body>
<header><h1>@TITLE@</h1><span id="endpoint"></span><button id="run">Run</button><button id="stop" disabled>Stop</button></header>
<main>
<section><label for="query">Operation</label><textarea id="query" spellcheck="false">{
  __typename
}</textarea>
<label for="variables">Variables (JSON)</label><textarea id="variables" spellcheck="false">{}</textarea></section>
<section><label for="result">Result</label><pre id="result"></pre></section>
</main>
<script>
const endpoint = new URL(@ENDPOINT@, location.href);
const wsEndpoint = new URL(endpoint); wsEndpoint.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
document.getElementById('endpoint').textContent = endpoint.href;
const out = document.getElementById('result');
const stopButton = document.getElementById('stop');
let socket = null;
function show(value) { out.textContent = typeof value === 'string' ? value : JSON.stringify(value, null, 2); }
function stop() { if (socket) { socket.close(1000); socket = null; } stopButton.disabled = true; }
function subscribe(payload) {
  const events = [];
  socket = new WebSocket(wsEndpoint, 'graphql-transport-ws');
  stopButton.disabled = false;
  socket.onopen = () => socket.send(JSON.stringify({type: 'connection_init', payload: {}}));
  socket.onmessage = (e) => {
    const msg = JSON.parse(e.data);
    if (msg.type === 'connection_ack') socket.send(JSON.stringify({id: '1', type: 'subscribe', payload}));
    else if (msg.type === 'ping') socket.send(JSON.stringify({type: 'pong'}));
    else if (msg.type === 'next') { events.unshift(msg.payload); show(events); }
    else if (msg.type === 'error') { show({errors: msg.payload}); stop(); }
    else if (msg.type === 'complete') stop();
  };
  socket.onclose = (e) => { if (e.code !== 1000 && socket) show('connection closed: ' + e.code + ' ' + e.reason); socket = null; stopButton.disabled = true; };
}
async function run() {
  stop();
  let variables;
  try { variables = JSON.parse(document.getElementById('variables').value || '{}'); }
  catch (e) { show('variables are not valid JSON: ' + e.message); return; }
  const query = document.getElementById('query').value;
  const payload = {query, variables};
  if (/^\s*subscription\b/.test(query.replace(/#[^\n]*/g, ''))) { subscribe(payload); return; }
  try {
    const res = await fetch(endpoint, {method: 'POST', headers: {'content-type': 'application/json', accept: 'application/json'}, body: JSON.stringify(payload)});
    show(await res.json());
  } catch (e) { show('request failed: ' + e.message); }
}
document.getElementById('run').onclick = run;
stopButton.onclick = stop;
document.addEventListener('keydown', (e) => { if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') run(); });
</script>
</body>
</html>
)PAGE";

// A JavaScript string literal that cannot end the script element.
std::string ScriptString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the u < 0x20
    // test; unsigned, it is copied through unchanged.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// The search resumes after the inserted text, so a replacement that contains the placeholder is
// not expanded again and the loop ends. With "API" put in at position 10, the next search starts
// at 13. `from` must not be empty, as find would match at every position.
void ReplaceAll(std::string& s, std::string_view from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string PlaygroundPage(std::string_view title, std::string_view endpoint) {
  std::string page = kPage;
  ReplaceAll(page, "@TITLE@", base::HtmlEscape(title));
  // HTML entities are not decoded inside a script element, so this value needs JavaScript escapes
  // instead. The literal brings its own quotes and the template has none around the placeholder:
  // /query gives new URL("/query", location.href).
  ReplaceAll(page, "@ENDPOINT@", ScriptString(endpoint));
  return page;
}

// Only the version and keep-alive wish of the request are used; its method and target are not
// looked at here, so the caller decides when the page is due.
httpd::HttpResponse PlaygroundResponse(const httpd::Request& request, std::string_view title,
                                       std::string_view endpoint) {
  beast::http::response<beast::http::string_body> res(beast::http::status::ok, request.version());
  res.set(beast::http::field::content_type, "text/html; charset=UTF-8");
  // Set after the version, since what the Connection header must say depends on it: HTTP/1.1
  // persists by default, HTTP/1.0 does not.
  res.keep_alive(request.keep_alive());
  res.body() = PlaygroundPage(title, endpoint);
  // Must follow the body, as Content-Length is taken from its size at this moment.
  res.prepare_payload();
  return res;
}

}  // namespace gqlserver::transport
