# Sourced by the set-up's tests: a throwaway certificate authority and a local
# HTTPS server (openssl, python3) that stands in for a registry, or for a
# proxy that re-signs HTTPS with an authority of its own. It listens on
# 127.0.0.1 only.

# throwaway_ca <dir>: <dir>/ca.pem, an authority made for this run, and
# <dir>/chain.pem with <dir>/key.pem, a certificate for 127.0.0.1 signed by
# it (followed by the authority, as a re-signing proxy sends it).
throwaway_ca() {
  local d=$1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=throwaway test authority" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$d/ca-key.pem" -out "$d/ca.pem" 2>/dev/null || return 1
  openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$d/key.pem" -out "$d/server.csr" 2>/dev/null \
    || return 1
  printf '%s\n' subjectAltName=IP:127.0.0.1 basicConstraints=CA:FALSE extendedKeyUsage=serverAuth >"$d/server.ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca-key.pem" -CAcreateserial -days 2 \
    -extfile "$d/server.ext" -out "$d/server.pem" 2>/dev/null || return 1
  cat "$d/server.pem" "$d/ca.pem" >"$d/chain.pem"
}

# serve_https <files> <dir>: serves the folder <files> over HTTPS with the
# certificate that throwaway_ca made in <dir>. Sets https_pid (the server's
# process, to be ended by the caller) and https_url ("https://127.0.0.1:PORT/").
serve_https() {
  local files=$1 d=$2 _
  rm -f "$d/port"
  python3 - "$files" "$d/chain.pem" "$d/key.pem" >"$d/port" 2>/dev/null <<'EOF' &
import functools, http.server, ssl, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
  https_pid=$!
  # The port is printed once the server listens; a generous bound, not a pace.
  for _ in $(seq 600); do
    [[ -s $d/port ]] && break
    kill -0 "$https_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -s $d/port ]] || return 1
  https_url="https://127.0.0.1:$(cat "$d/port")/"
}
