#!/bin/sh
# Builds the certificate chains of the chain-check table in folder $1 with
# openssl req, x509 and ca. Every file is PEM; keys sit beside as *.key.
set -e
cd "$1"
cat > ext.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
[noca]
basicConstraints = CA:false
[leaf]
basicConstraints = CA:false
subjectAltName = DNS:host.test, DNS:*.wild.test, IP:192.0.2.7, IP:2001:db8::1
[cn_only]
basicConstraints = CA:false
[ip_as_dns]
basicConstraints = CA:false
subjectAltName = DNS:127.0.0.1
[client]
basicConstraints = CA:false
subjectAltName = DNS:host.test
extendedKeyUsage = clientAuth, emailProtection
[server_usage]
basicConstraints = CA:false
subjectAltName = DNS:host.test
extendedKeyUsage = serverAuth
[dns_limited]
basicConstraints = critical, CA:true
nameConstraints = critical, permitted;DNS:allowed.test
[ip_excluded]
basicConstraints = critical, CA:true
nameConstraints = critical, excluded;IP:192.0.2.0/255.255.255.0, excluded;DNS:host.test
[under_limit]
basicConstraints = CA:false
subjectAltName = DNS:host.test, DNS:www.allowed.test, IP:192.0.2.7
[served]
basicConstraints = CA:false
subjectAltName = DNS:localhost, IP:127.0.0.1
[served_odd]
basicConstraints = CA:false
subjectAltName = DNS:localhost, IP:127.0.0.1
1.3.6.1.4.1.55555.7 = critical, DER:05:00
[served_odd_quiet]
basicConstraints = CA:false
subjectAltName = DNS:localhost, IP:127.0.0.1
1.3.6.1.4.1.55555.7 = DER:05:00
[ca_nosign]
basicConstraints = critical, CA:true
keyUsage = critical, digitalSignature, cRLSign
[ca_pathlen0]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
[ca_no_usage]
basicConstraints = critical, CA:true
[ca_dns_example]
basicConstraints = critical, CA:true
nameConstraints = critical, permitted;DNS:.example.test
[ca_ip_loopback]
basicConstraints = critical, CA:true
nameConstraints = critical, permitted;IP:127.0.0.0/255.0.0.0
[ca_ip_excluded]
basicConstraints = critical, CA:true
nameConstraints = critical, excluded;IP:127.0.0.0/255.0.0.0
[ca_email]
basicConstraints = critical, CA:true
nameConstraints = critical, permitted;email:.example.test
[ca_dir]
basicConstraints = critical, CA:true
nameConstraints = critical, permitted;dirName:dir_org
[dir_org]
O = Velth Test
[served_ku_commit]
basicConstraints = CA:false
subjectAltName = DNS:localhost, IP:127.0.0.1
extendedKeyUsage = serverAuth
keyUsage = critical, nonRepudiation
[served_ku_certsign]
basicConstraints = CA:false
subjectAltName = DNS:localhost, IP:127.0.0.1
extendedKeyUsage = serverAuth
keyUsage = critical, keyCertSign
[served_ku_sign]
basicConstraints = CA:false
subjectAltName = DNS:localhost, IP:127.0.0.1
keyUsage = critical, digitalSignature
[served_ku_sign_encipher]
basicConstraints = CA:false
subjectAltName = DNS:localhost, IP:127.0.0.1
keyUsage = critical, digitalSignature, keyEncipherment
[served_ku_encipher]
basicConstraints = CA:false
subjectAltName = DNS:localhost, IP:127.0.0.1
keyUsage = critical, keyEncipherment
# openssl keeps one extension of a kind, so the second instance goes in
# under a stand-in identifier (2.5.30.x) that `twice` turns into 2.5.29.x.
[ca_two_basic]
2.5.30.19 = critical, DER:30:00
basicConstraints = critical, CA:true
[served_two_san]
basicConstraints = CA:false
subjectAltName = DNS:localhost
2.5.30.17 = DER:30:0b:82:09:6c:6f:63:61:6c:68:6f:73:74
[served_bad_san]
basicConstraints = CA:false
2.5.29.17 = ASN1:UTF8String:localhost
[tld_wildcard]
basicConstraints = CA:false
subjectAltName = DNS:*.test
[site_wildcard]
basicConstraints = CA:false
subjectAltName = DNS:*.example.test
[ca_no_upn]
basicConstraints = critical, CA:true
nameConstraints = critical, excluded;otherName:1.3.6.1.4.1.311.20.2.3;UTF8:admin@example.test
[served_upn]
basicConstraints = CA:false
subjectAltName = DNS:localhost, otherName:1.3.6.1.4.1.311.20.2.3;UTF8:user@example.test
[ca_unreadable_limits]
basicConstraints = critical, CA:true
2.5.29.30 = critical, DER:05:00
[ca_section]
dir = .
database = index.txt
new_certs_dir = .
serial = serial.txt
default_md = sha256
policy = anything
copy_extensions = none
unique_subject = no
[anything]
commonName = supplied
CNF
: > index.txt
echo 1000 > serial.txt

rsa() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
ec() { openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:$2" -out "$1.key" 2>/dev/null; }
root() { openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -extensions ca -config ext.cnf -out "$1.pem" "$3" 2>/dev/null; }
# issue NAME CN ISSUER EXTENSION [x509 options...]
issue() {
    name=$1; cn=$2; issuer=$3; ext=$4; shift 4
    openssl req -new -key "$name.key" -subj "/CN=$cn" -out "$name.csr" 2>/dev/null
    openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -set_serial "0x$(od -An -N8 -tx1 /dev/urandom | tr -d ' ')" \
        -days 365 -extfile ext.cnf -extensions "$ext" -out "$name.pem" "$@" 2>/dev/null
}
# dated NAME CN ISSUER EXTENSION START END: through openssl ca, which takes any dates
dated() {
    openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr" 2>/dev/null
    openssl ca -batch -config ext.cnf -name ca_section -cert "$3.pem" -keyfile "$3.key" -extfile ext.cnf -extensions "$4" \
        -startdate "$5" -enddate "$6" -in "$1.csr" -out "$1.pem" -notext 2>/dev/null
}

rsa root; root root "Test Root" -sha256
ec root_ec P-256; root root_ec "Test EC Root" -sha256
rsa inter; issue inter "Test Intermediate" root ca -sha256
ec inter_ec P-384; issue inter_ec "Test EC Intermediate" root_ec ca -sha384
rsa other; root other "Other Root" -sha256
rsa impostor; openssl req -x509 -new -key impostor.key -subj "/CN=Test Intermediate" -days 3650 -extensions ca -config ext.cnf -out impostor.pem 2>/dev/null
ec impostor_ec P-384; openssl req -x509 -new -key impostor_ec.key -subj "/CN=Test EC Intermediate" -days 3650 -extensions ca -config ext.cnf -out impostor_ec.pem 2>/dev/null
rsa noca; issue noca "Not An Authority" root noca -sha256
rsa limited; issue limited "Limited Intermediate" root dns_limited -sha256
rsa fenced; issue fenced "Fenced Intermediate" root ip_excluded -sha256

rsa leaf; issue leaf "host.test" inter leaf -sha256
ec leaf_ec P-256; issue leaf_ec "ec.host.test" inter_ec leaf -sha384
ec leaf_ec256 P-256; issue leaf_ec256 "ec256.host.test" root_ec leaf -sha256
rsa leaf_512; issue leaf_512 "sha512.host.test" inter leaf -sha512
rsa leaf_pss; issue leaf_pss "pss.host.test" inter leaf -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32
rsa leaf_sha1; issue leaf_sha1 "sha1.host.test" inter leaf -sha1
rsa cn_only; issue cn_only "Host.Test" inter cn_only -sha256
rsa client; issue client "client.host.test" inter client -sha256
rsa server_usage; issue server_usage "server.host.test" inter server_usage -sha256
rsa under_noca; issue under_noca "under.noca" noca leaf -sha256
rsa under_limited; issue under_limited "under.limited" limited under_limit -sha256
rsa under_fenced; issue under_fenced "under.fenced" fenced under_limit -sha256
# Signed by the impostors: the issuer's name is right, its key is not.
rsa forged; issue forged "forged.host.test" impostor leaf -sha256
rsa forged384; issue forged384 "forged384.host.test" impostor leaf -sha384
ec forged_ec P-256; issue forged_ec "forged.ec.host.test" impostor_ec leaf -sha256
ec forged_ec384 P-256; issue forged_ec384 "forged384.ec.host.test" impostor_ec leaf -sha384
rsa forged512; issue forged512 "forged512.host.test" impostor leaf -sha512
rsa expired; dated expired "expired.host.test" inter leaf 20200101000000Z 20210101000000Z
rsa future; dated future "future.host.test" inter leaf 20400101000000Z 20410101000000Z
rsa inter_old; dated inter_old "Old Intermediate" root ca 20200101000000Z 20210101000000Z
rsa under_old; issue under_old "under.old" inter_old leaf -sha256

# Chains for localhost and 127.0.0.1, served by s_server as well.
rsa served; issue served "localhost" inter served -sha256
rsa nosign; issue nosign "No Signing Intermediate" root ca_nosign -sha256
rsa under_nosign; issue under_nosign "localhost" nosign served -sha256
rsa no_usage; issue no_usage "Usage-Free Intermediate" root ca_no_usage -sha256
rsa under_no_usage; issue under_no_usage "localhost" no_usage served -sha256
rsa pathlen0; issue pathlen0 "Pathlen Zero CA" root ca_pathlen0 -sha256
rsa pathlen_sub; issue pathlen_sub "Second Intermediate" pathlen0 ca -sha256
rsa under_pathlen_sub; issue under_pathlen_sub "localhost" pathlen_sub served -sha256
rsa under_pathlen0; issue under_pathlen0 "localhost" pathlen0 served -sha256
rsa odd; issue odd "localhost" inter served_odd -sha256
rsa odd_quiet; issue odd_quiet "localhost" inter served_odd_quiet -sha256
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out weak.key 2>/dev/null
issue weak "localhost" inter served -sha256
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out weak_inter.key 2>/dev/null
issue weak_inter "Weak Intermediate" root ca -sha256
rsa under_weak_inter; issue under_weak_inter "localhost" weak_inter served -sha256
rsa inter3; issue inter3 "Test Intermediate 3" inter ca -sha256
rsa under_inter3; issue under_inter3 "localhost" inter3 served -sha256
rsa dns_example; issue dns_example "Example Only Intermediate" root ca_dns_example -sha256
rsa under_dns_example; issue under_dns_example "localhost" dns_example served -sha256
rsa ip_loopback; issue ip_loopback "Loopback Only Intermediate" root ca_ip_loopback -sha256
rsa under_ip_loopback; issue under_ip_loopback "localhost" ip_loopback served -sha256
rsa ip_excluded; issue ip_excluded "No Loopback Intermediate" root ca_ip_excluded -sha256
rsa under_ip_excluded; issue under_ip_excluded "localhost" ip_excluded served -sha256
rsa email_limited; issue email_limited "Mail Limited Intermediate" root ca_email -sha256
rsa under_email_limited; issue under_email_limited "localhost" email_limited served -sha256
rsa dir_limited; issue dir_limited "Org Limited Intermediate" root ca_dir -sha256
# twice NAME ISSUER: the stand-in identifiers of NAME.pem made real, and
# the certificate signed again (sha256WithRSAEncryption) by ISSUER.
twice() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import base64, subprocess, sys
name, issuer = sys.argv[1], sys.argv[2]
der = bytearray(subprocess.run(["openssl", "x509", "-in", name + ".pem", "-outform", "DER"], capture_output=True, check=True).stdout)
def element(at):
    n = der[at + 1]
    if n < 0x80:
        return at + 2, n
    k = n & 0x7F
    return at + 2 + k, int.from_bytes(der[at + 2:at + 2 + k], "big")
body, _ = element(0)
tbs_body, tbs_len = element(body)
tbs_end = tbs_body + tbs_len
stand_in = bytes([0x06, 0x03, 0x55, 0x1E])
at = der.find(stand_in, body, tbs_end)
assert at > 0, "no stand-in identifier"
der[at + 3] = 0x1D
sig = subprocess.run(["openssl", "dgst", "-sha256", "-sign", issuer + ".key"], input=bytes(der[body:tbs_end]),
                     capture_output=True, check=True).stdout
assert len(sig) == 256
der[len(der) - 256:] = sig
text = base64.encodebytes(bytes(der)).decode().replace("\n", "")
with open(name + ".pem", "w") as f:
    f.write("-----BEGIN CERTIFICATE-----\n")
    for i in range(0, len(text), 64):
        f.write(text[i:i + 64] + "\n")
    f.write("-----END CERTIFICATE-----\n")
PY
}
# Key usages of a leaf, and extensions given twice or in a form that
# cannot be read.
rsa ku_commit; issue ku_commit "localhost" inter served_ku_commit -sha256
rsa ku_certsign; issue ku_certsign "localhost" inter served_ku_certsign -sha256
rsa ku_sign; issue ku_sign "localhost" inter served_ku_sign -sha256
rsa ku_sign_encipher; issue ku_sign_encipher "localhost" inter served_ku_sign_encipher -sha256
rsa ku_encipher; issue ku_encipher "localhost" inter served_ku_encipher -sha256
rsa two_basic; issue two_basic "Twice Basic Intermediate" root ca_two_basic -sha256; twice two_basic root
rsa under_two_basic; issue under_two_basic "localhost" two_basic served -sha256
rsa two_san; issue two_san "localhost" inter served_two_san -sha256; twice two_san inter
rsa bad_san; issue bad_san "localhost" inter served_bad_san -sha256
rsa tld_wildcard; issue tld_wildcard "Whole TLD" inter tld_wildcard -sha256
rsa site_wildcard; issue site_wildcard "Whole Site" inter site_wildcard -sha256
# Name constraints on a form the walk does not judge, and unreadable ones.
rsa no_upn; issue no_upn "No UPN Intermediate" root ca_no_upn -sha256
rsa under_no_upn; issue under_no_upn "localhost" no_upn served -sha256
rsa upn_under_no_upn; issue upn_under_no_upn "localhost" no_upn served_upn -sha256
rsa unreadable_limits; issue unreadable_limits "Unreadable Limits Intermediate" root ca_unreadable_limits -sha256
rsa under_unreadable_limits; issue under_unreadable_limits "localhost" unreadable_limits served -sha256
# subject NAME SUBJECT ISSUER: a served leaf with a whole subject of its own
subject() {
    openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -set_serial "0x$(od -An -N8 -tx1 /dev/urandom | tr -d ' ')" \
        -days 365 -extfile ext.cnf -extensions served -out "$1.pem" -sha256 2>/dev/null
}
rsa in_org; subject in_org "/O=Velth Test/CN=localhost" dir_limited
rsa out_of_org; subject out_of_org "/O=Elsewhere/CN=localhost" dir_limited
# Signatures this machine does not implement, by a root and by an
# intermediate; a leaf without a subject, as some issuers make them; an
# address given only as a DNS name or only as the common name.
ec served_ec512 P-256; issue served_ec512 "localhost" root_ec served -sha512
rsa served_pss384; issue served_pss384 "localhost" inter served -sha384 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:48
rsa no_subject; subject no_subject "/" inter
rsa ip_as_dns; issue ip_as_dns "127.0.0.1" inter ip_as_dns -sha256
rsa ip_as_cn; issue ip_as_cn "127.0.0.1" inter cn_only -sha256
# Two authorities that issued each other, and a leaf under one of them.
rsa loop_a_self; root loop_a_self "Loop A" -sha256
rsa loop_b_self; root loop_b_self "Loop B" -sha256
cp loop_a_self.key loop_a_cross.key; issue loop_a_cross "Loop A" loop_b_self ca -sha256
cp loop_b_self.key loop_b_cross.key; issue loop_b_cross "Loop B" loop_a_self ca -sha256
rsa under_loop; issue under_loop "localhost" loop_a_self served -sha256
# Forty copies of one self-signed authority (one key, many serials), each
# verifying every other: a pool of paths without end.
rsa pool_ca; root pool_ca "Pool CA" -sha256
: > pool_copies.pem
i=0; while [ $i -lt 40 ]; do
    openssl req -x509 -new -key pool_ca.key -subj "/CN=Pool CA" -days 3650 -extensions ca -config ext.cnf -set_serial $((i + 7)) 2>/dev/null >> pool_copies.pem
    i=$((i + 1))
done
rsa under_pool; issue under_pool "localhost" pool_ca served -sha256
cat root.pem root_ec.pem > roots.pem
rm -f *.csr
