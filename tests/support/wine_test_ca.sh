# Sourced by the Wine scripts that serve TLS from the Linux side, from inside
# their scratch folder $tmp: `wine_test_ca NAME` makes a test CA called NAME
# and a leaf for localhost and 127.0.0.1 (ca.crt, leaf.crt, leaf.key), and
# puts the CA in the Wine user's own bundle until the script exits, when the
# bundle that was there comes back. Needs WINE, tmp and a cleanup function;
# it takes over the EXIT trap and calls cleanup from it.
wine_test_ca() {
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > ext.cnf
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.crt \
        -subj "/CN=$1" -days 2 -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1
    openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=localhost >/dev/null 2>&1
    openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out leaf.crt -days 2 \
        -extfile ext.cnf >/dev/null 2>&1
    # The bundle is the user's own (no marker), so the store export leaves it be.
    local appdata
    appdata=$("$WINE" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
    wine_ssl=$("$WINE" winepath -u "$appdata" 2>/dev/null)/velth/ssl
    mkdir -p "$wine_ssl"
    wine_saved=""
    if [[ -f "$wine_ssl/ca-certificates.crt" ]]; then
        wine_saved=$tmp/saved-bundle
        cp -p "$wine_ssl/ca-certificates.crt" "$wine_saved"
    fi
    if [[ -f "$wine_ssl/.from-windows" ]]; then mv "$wine_ssl/.from-windows" "$tmp/saved-marker"; fi
    cp ca.crt "$wine_ssl/ca-certificates.crt"
    trap wine_test_ca_restore EXIT
}

wine_test_ca_restore() {
    rm -f "$wine_ssl/ca-certificates.crt"
    if [[ -n "$wine_saved" ]]; then cp -p "$wine_saved" "$wine_ssl/ca-certificates.crt"; fi
    if [[ -f "$tmp/saved-marker" ]]; then mv "$tmp/saved-marker" "$wine_ssl/.from-windows"; fi
    cleanup
}
