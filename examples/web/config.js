// Written by the web application from its settings; the token never goes into a URL.
window.QUENDAL_BRIDGE = { url: "http://127.0.0.1:8765", token: "paste the output of quendal serve --show-token" };
