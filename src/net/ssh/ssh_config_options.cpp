// The ssh_config option values: each keyword's reading and checks, the known
// algorithm names, and the first-value-wins rule of apply_ssh_config_option.
#include <algorithm>
#include <limits>

#include "net/ssh/ssh_config.h"

namespace ovex::net {

namespace {

using Names = std::vector<std::string>;

bool contains(const Names& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The first-value-wins rule: the field is written only while it is still empty, so with "Port
// 2222" in a matching block and "Port 22" further down, 2222 stays. With applies false the value
// is dropped, which lets a caller check an argument in a block that does not match without keeping
// it.
template <class T>
void store(std::optional<T>& field, bool applies, T value) {
    if (applies && !field) field = std::move(value);
}

Error unsupported(const std::string& position, const std::string& arg) {
    return Error(error_kind::invalid, position + ": unsupported option \"" + arg + "\".");
}

// Checks the word even if the line does not apply, so a wrong one is reported from whichever block
// it stands in. The message quotes the argument as written, not the lower-cased copy.
Error yes_no(std::optional<bool>& field, const std::string& arg, bool applies, const std::string& position) {
    std::string v = ascii_lower(arg);
    if (v == "yes" || v == "true") store(field, applies, true);
    else if (v == "no" || v == "false") store(field, applies, false);
    else return unsupported(position, arg);
    return Error();
}

// A run of digits no larger than 100000000, or -1.
std::int64_t bounded_number(const std::string& digits) {
    // Empty text is no number; parse_config_time relies on this to refuse a unit without digits,
    // as in "m" or "1hm".
    if (digits.empty()) return -1;
    // Leading zeros do not count towards the length: "000100" leaves three digits and gives 100,
    // while "000" has no other digit and is 0.
    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    // More than nine significant digits are over the limit anyway, and refusing them here keeps
    // std::stoll from throwing on a number too large for it.
    if (digits.size() - first > 9) return -1;
    std::int64_t v = std::stoll(digits.substr(first));
    return v > 100000000 ? -1 : v;
}

// Builds an algorithm list from an option value. A leading '+' adds names after the defaults, '^'
// puts names before them, '-' takes names out of them, and without a sign the value is the whole
// list. The names are checked first; the list is built only if the line applies and no earlier one
// has set the field.
Error algorithm_list(std::optional<Names>& field, const std::string& keyword, const Names& known,
                     const std::string& value, bool applies, const std::string& position) {
    char modifier = 0;
    std::string text = value;
    if (!value.empty() && (value[0] == '+' || value[0] == '-' || value[0] == '^')) {
        modifier = value[0];
        text = value.substr(1);
    }
    // split_text returns one empty piece for empty text, so a value of "+" alone fails the check
    // below rather than standing for the defaults.
    Names pieces = split_text(text, ',');
    for (const auto& p : pieces) {
        // Wildcards are accepted only for taking names out: "-ecdsa*" passes, "+ecdsa*" is
        // refused. A name without wildcards must be a known one under each sign, '-' included.
        bool wild = p.find_first_of("*?") != std::string::npos;
        bool fine = !p.empty() && (wild ? modifier == '-' : contains(known, p));
        if (!fine) return Error(error_kind::invalid, position + ": Bad " + keyword + " '" + value + "'.");
    }
    if (!applies || field) return Error();
    const Names& defaults = default_algorithms(keyword);
    Names out;
    // For hostkeyalgorithms, "+ssh-rsa" gives the six defaults followed by ssh-rsa; a name that is
    // already a default keeps its place.
    if (modifier == '+') {
        out = defaults;
        for (const auto& p : pieces)
            if (!contains(out, p)) out.push_back(p);
    } else if (modifier == '^') {
        // "^rsa-sha2-256" puts rsa-sha2-256 first and the other five key defaults after it in
        // their usual order; the second loop leaves out what the first has placed.
        for (const auto& p : pieces)
            if (!contains(out, p)) out.push_back(p);
        for (const auto& d : defaults)
            if (!contains(out, d)) out.push_back(d);
    } else if (modifier == '-') {
        // A default goes when one of the patterns matches it: for the key algorithms, "-ecdsa*"
        // leaves ssh-ed25519, rsa-sha2-512 and rsa-sha2-256.
        for (const auto& d : defaults) {
            bool removed = std::any_of(pieces.begin(), pieces.end(),
                                       [&](const std::string& p) { return glob_match(p, d, false); });
            if (!removed) out.push_back(d);
        }
    } else {
        out = pieces;
    }
    field = std::move(out);
    return Error();
}

// Unlike store, this gathers the values of several lines in the order read. A path that is already
// listed is not added again, so its earlier place counts.
Error file_list(Names& list, const std::string& keyword, const std::string& arg, bool applies,
                const std::string& position) {
    if (list.size() >= 100) return Error(error_kind::invalid, position + ": too many " + keyword + " entries.");
    if (applies && !contains(list, arg)) list.push_back(arg);
    return Error();
}

}  // namespace

// The order of each list matters, as algorithm_list carries it over into the lists it builds with
// a sign. These names are not compared with the known_ lists, so one added here should stand there
// too, or a user could not write it in a plain list. The lists are static, so the returned
// reference stays valid.
const Names& default_algorithms(const std::string& keyword) {
    static const Names ciphers{"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-gcm@openssh.com"};
    static const Names kex{"curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256",
                           "ecdh-sha2-nistp384", "ecdh-sha2-nistp521"};
    static const Names macs{"hmac-sha2-256"};
    static const Names keys{"ssh-ed25519",         "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                            "ecdsa-sha2-nistp521", "rsa-sha2-512",        "rsa-sha2-256"};
    if (keyword == "ciphers") return ciphers;
    if (keyword == "kexalgorithms") return kex;
    if (keyword == "macs") return macs;
    return keys;
}

// Wider than the defaults: aes256-ctr, for example, is accepted in a Ciphers line although it is
// not used without one. algorithm_list only looks names up here, whatever their order.
const Names& known_ciphers() {
    static const Names names{"chacha20-poly1305@openssh.com", "aes128-ctr", "aes192-ctr", "aes256-ctr",
                             "aes128-gcm@openssh.com", "aes256-gcm@openssh.com", "aes128-cbc", "aes192-cbc",
                             "aes256-cbc", "3des-cbc"};
    return names;
}

const Names& known_kex_algorithms() {
    static const Names names{"mlkem768x25519-sha256", "sntrup761x25519-sha512",
                             "sntrup761x25519-sha512@openssh.com", "curve25519-sha256",
                             "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384",
                             "ecdh-sha2-nistp521", "diffie-hellman-group-exchange-sha256",
                             "diffie-hellman-group-exchange-sha1", "diffie-hellman-group16-sha512",
                             "diffie-hellman-group18-sha512", "diffie-hellman-group14-sha256",
                             "diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1"};
    return names;
}

// Serves hostkeyalgorithms and both spellings of the accepted public key option. Certificate types
// pass the check but are not among the defaults, so they enter a list only when a line names them.
const Names& known_key_algorithms() {
    static const Names names{"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                             "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa", "sk-ssh-ed25519@openssh.com",
                             "sk-ecdsa-sha2-nistp256@openssh.com", "ssh-ed25519-cert-v01@openssh.com",
                             "ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp384-cert-v01@openssh.com",
                             "ecdsa-sha2-nistp521-cert-v01@openssh.com", "sk-ssh-ed25519-cert-v01@openssh.com",
                             "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "rsa-sha2-512-cert-v01@openssh.com",
                             "rsa-sha2-256-cert-v01@openssh.com", "ssh-rsa-cert-v01@openssh.com",
                             "webauthn-sk-ecdsa-sha2-nistp256@openssh.com"};
    return names;
}

const Names& known_macs() {
    static const Names names{"hmac-sha2-256", "hmac-sha2-512", "hmac-sha1", "umac-64@openssh.com",
                             "umac-128@openssh.com", "hmac-sha2-256-etm@openssh.com",
                             "hmac-sha2-512-etm@openssh.com", "hmac-sha1-etm@openssh.com",
                             "umac-64-etm@openssh.com", "umac-128-etm@openssh.com"};
    return names;
}

// Options accepted without effect, so that a file written for ssh does not fail on them. Names are
// in lower case, as the reader passes them. A keyword that gains support goes into the supported
// list of apply_ssh_config_option; that list is asked first, so an entry left here would no longer
// count.
const Names& ignored_config_keywords() {
    static const Names names{
        "addkeystoagent", "canonicaldomains", "canonicalizefallbacklocal", "canonicalizehostname",
        "canonicalizemaxdots", "canonicalizepermittedcnames", "casignaturealgorithms", "channeltimeout",
        "clearallforwardings", "compression", "controlmaster", "controlpath", "controlpersist", "dynamicforward",
        "enableescapecommandline", "enablesshkeysign", "escapechar", "exitonforwardfailure", "fingerprinthash",
        "forkafterauthentication", "forwardagent", "forwardx11", "forwardx11timeout", "forwardx11trusted",
        "gatewayports", "gssapiauthentication", "gssapidelegatecredentials", "hostbasedacceptedalgorithms",
        "hostbasedacceptedkeytypes", "hostbasedauthentication", "hostbasedkeytypes", "ipqos",
        "kbdinteractivedevices", "knownhostscommand", "localcommand", "localforward", "logverbose",
        "nohostauthenticationforlocalhost", "numberofpasswordprompts", "obscurekeystroketiming",
        "permitlocalcommand", "permitremoteopen", "pkcs11provider", "proxyusefdpass", "refuseconnection",
        "rekeylimit", "remotecommand", "remoteforward", "requesttty", "requiredrsasize", "revokedhostkeys",
        "securitykeyprovider", "sessiontype", "stdinnull", "streamlocalbindmask", "streamlocalbindunlink",
        "syslogfacility", "tcpkeepalive", "tunnel", "tunneldevice", "updatehostkeys", "usekeychain", "usedns",
        "verifyhostkeydns", "visualhostkey", "warnweakcrypto", "xauthlocation", "cipher", "protocol",
        "rsaauthentication", "rhostsrsaauthentication", "rhostsauthentication", "fallbacktorsh", "usersh",
        "useprivilegedport", "useroaming", "compressionlevel", "globalknownhostsfile2", "userknownhostsfile2",
        "challengeresponseauthentication", "skeyauthentication", "tisauthentication", "kerberosauthentication",
        "kerberostgtpassing", "afstokenpassing", "dsaauthentication", "smartcarddevice", "gssapikeyexchange",
        "gssapiclientidentity", "gssapiserveridentity", "gssapirenewalforcesrekey", "gssapitrustdns"};
    return names;
}

// Adds up pairs of number and unit: "1h30m" is 3600 + 1800 = 5400. Digits are gathered until a
// unit letter closes them. Signs, blanks and other letters give -1.
std::int32_t parse_config_time(const std::string& text) {
    if (text.empty()) return -1;
    std::int64_t total = 0;
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
            continue;
        }
        std::int64_t unit = 0;
        switch (c) {
            case 's': case 'S': unit = 1; break;
            case 'm': case 'M': unit = 60; break;
            case 'h': case 'H': unit = 3600; break;
            case 'd': case 'D': unit = 86400; break;
            case 'w': case 'W': unit = 604800; break;
            default: return -1;
        }
        // bounded_number caps each count at 100000000, so even in weeks the product is about 6 *
        // 10^13 and fits 64 bits.
        std::int64_t v = bounded_number(digits);
        if (v < 0) return -1;
        total += v * unit;
        if (total > std::numeric_limits<std::int32_t>::max()) return -1;
        digits.clear();
    }
    // Digits left at the end have no unit and count as seconds: "90" is 90, and "1m30" is 90 too.
    if (!digits.empty()) {
        std::int64_t v = bounded_number(digits);
        if (v < 0) return -1;
        total += v;
    }
    if (total > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(total);
}

// Reads one option line into the configuration. Values are checked whether or not the line
// applies; applies only decides if they are kept. The keyword must come in lower case. rest is the
// text of args before splitting, and only ProxyCommand uses it.
Error apply_ssh_config_option(SshConfig& c, const std::string& keyword, const std::vector<std::string>& args,
                              const std::string& rest, bool applies, const std::string& position) {
    const Error missing(error_kind::invalid, position + ": missing argument");
    // The command is kept as one text with its quotes and blanks, which splitting would have taken
    // away. "none" is stored as an empty text so that it still counts as set.
    if (keyword == "proxycommand") {
        if (rest.empty()) return missing;
        store(c.proxy_command, applies, ascii_lower(rest) == "none" ? std::string() : rest);
        return Error();
    }
    // A supported keyword needs both an entry here and a branch below: without the entry the
    // branch is not reached, and without the branch the line would be accepted and do nothing.
    static const Names supported{"hostname", "user", "port", "identityfile", "certificatefile", "identitiesonly",
                                 "hashknownhosts", "checkhostip", "batchmode", "passwordauthentication",
                                 "kbdinteractiveauthentication", "pubkeyauthentication", "stricthostkeychecking",
                                 "identityagent", "hostkeyalias", "tag", "ignoreunknown", "bindaddress",
                                 "addressfamily", "loglevel", "userknownhostsfile", "globalknownhostsfile",
                                 "proxyjump", "connecttimeout", "serveraliveinterval", "serveralivecountmax",
                                 "connectionattempts", "preferredauthentications", "hostkeyalgorithms",
                                 "pubkeyacceptedalgorithms", "pubkeyacceptedkeytypes", "ciphers",
                                 "kexalgorithms", "macs", "sendenv", "setenv"};
    if (!contains(supported, keyword)) {
        if (contains(ignored_config_keywords(), keyword)) return Error();
        // IgnoreUnknown works only for the lines after it, as its patterns are in place only once
        // its own line has been applied.
        if (c.ignore_unknown && match_pattern_list(keyword, *c.ignore_unknown, true)) return Error();
        return Error(error_kind::invalid, position + ": Bad configuration option: " + keyword);
    }
    if (args.empty()) return missing;
    const std::string& arg = args[0];
    const std::string low = ascii_lower(arg);
    if (keyword == "hostname") store(c.hostname, applies, arg);
    else if (keyword == "user") store(c.user, applies, arg);
    else if (keyword == "identityagent") store(c.identity_agent, applies, arg);
    else if (keyword == "hostkeyalias") store(c.host_key_alias, applies, arg);
    else if (keyword == "tag") store(c.tag, applies, arg);
    else if (keyword == "ignoreunknown") store(c.ignore_unknown, applies, arg);
    else if (keyword == "bindaddress") store(c.bind_address, applies, arg);
    else if (keyword == "port") {
        // v stays 0 for text that is no port, and the range check turns that into the error. The
        // limit of five characters keeps std::stoul within range; it also means that "000022" is
        // refused.
        std::uint32_t v = 0;
        if (low == "ssh") v = 22;
        else if (all_digits(arg) && arg.size() <= 5) v = static_cast<std::uint32_t>(std::stoul(arg));
        if (v < 1 || v > 65535) return Error(error_kind::invalid, position + ": Bad port '" + arg + "'.");
        store(c.port, applies, static_cast<std::uint16_t>(v));
    } else if (keyword == "identityfile") return file_list(c.identity_files, keyword, arg, applies, position);
    else if (keyword == "certificatefile") return file_list(c.certificate_files, keyword, arg, applies, position);
    else if (keyword == "identitiesonly") return yes_no(c.identities_only, arg, applies, position);
    else if (keyword == "hashknownhosts") return yes_no(c.hash_known_hosts, arg, applies, position);
    else if (keyword == "checkhostip") return yes_no(c.check_host_ip, arg, applies, position);
    else if (keyword == "batchmode") return yes_no(c.batch_mode, arg, applies, position);
    else if (keyword == "passwordauthentication") return yes_no(c.password_authentication, arg, applies, position);
    else if (keyword == "kbdinteractiveauthentication")
        return yes_no(c.kbd_interactive_authentication, arg, applies, position);
    else if (keyword == "pubkeyauthentication") {
        if (low == "yes" || low == "true" || low == "unbound" || low == "host-bound")
            store(c.pubkey_authentication, applies, true);
        else if (low == "no" || low == "false") store(c.pubkey_authentication, applies, false);
        else return unsupported(position, arg);
    } else if (keyword == "stricthostkeychecking") {
        // Different spellings are brought to one: "true" becomes "yes", while "no" and "false"
        // become "off". The stored value is thus one of yes, off, ask and accept-new.
        std::string v;
        if (low == "yes" || low == "true") v = "yes";
        else if (low == "no" || low == "false" || low == "off") v = "off";
        else if (low == "ask" || low == "accept-new") v = low;
        else return unsupported(position, arg);
        store(c.strict_host_key_checking, applies, v);
    } else if (keyword == "addressfamily") {
        if (low != "any" && low != "inet" && low != "inet6") return unsupported(position, arg);
        store(c.address_family, applies, low);
    } else if (keyword == "loglevel") {
        static const Names levels{"quiet", "fatal", "error", "info", "verbose", "debug", "debug1", "debug2", "debug3"};
        if (!contains(levels, low))
            return Error(error_kind::invalid, position + ": unsupported log level '" + arg + "'");
        store(c.log_level, applies, arg);
    } else if (keyword == "userknownhostsfile") store(c.user_known_hosts_files, applies, args);
    else if (keyword == "globalknownhostsfile") store(c.global_known_hosts_files, applies, args);
    else if (keyword == "proxyjump") store(c.proxy_jump, applies, low == "none" ? Names{} : split_text(arg, ','));
    else if (keyword == "connecttimeout" || keyword == "serveraliveinterval") {
        // "none" means 0 only for connecttimeout; for serveraliveinterval it goes to
        // parse_config_time, which refuses it.
        std::int32_t v = (keyword == "connecttimeout" && low == "none") ? 0 : parse_config_time(arg);
        if (v < 0) return Error(error_kind::invalid, position + ": invalid time value.");
        store(keyword == "connecttimeout" ? c.connect_timeout : c.server_alive_interval, applies, v);
    } else if (keyword == "serveralivecountmax" || keyword == "connectionattempts") {
        // all_digits comes first because bounded_number expects nothing but digits: std::stoll
        // would read "3x" as 3 and throw on "x3".
        std::int64_t v = all_digits(arg) ? bounded_number(arg) : -1;
        if (v < 0) return Error(error_kind::invalid, position + ": invalid number value.");
        store(keyword == "serveralivecountmax" ? c.server_alive_count_max : c.connection_attempts, applies,
              static_cast<std::int32_t>(v));
    } else if (keyword == "preferredauthentications") store(c.preferred_authentications, applies, split_text(arg, ','));
    else if (keyword == "hostkeyalgorithms")
        return algorithm_list(c.host_key_algorithms, keyword, known_key_algorithms(), arg, applies, position);
    else if (keyword == "pubkeyacceptedalgorithms" || keyword == "pubkeyacceptedkeytypes")
        return algorithm_list(c.pubkey_accepted_algorithms, keyword, known_key_algorithms(), arg, applies, position);
    else if (keyword == "ciphers") return algorithm_list(c.ciphers, keyword, known_ciphers(), arg, applies, position);
    else if (keyword == "kexalgorithms")
        return algorithm_list(c.kex_algorithms, keyword, known_kex_algorithms(), arg, applies, position);
    else if (keyword == "macs") return algorithm_list(c.macs, keyword, known_macs(), arg, applies, position);
    else if (keyword == "sendenv") {
        if (!applies) return Error();
        for (const auto& a : args) {
            if (!a.empty() && a[0] == '-') {
                // A '-' takes back names gathered so far: "LANG LC_ALL" followed by "-LC_*" leaves
                // LANG. Names that come later are not affected.
                std::string pattern = a.substr(1);
                std::erase_if(c.send_env, [&](const std::string& e) { return glob_match(pattern, e, false); });
            } else {
                c.send_env.push_back(a);
            }
        }
    } else if (keyword == "setenv") {
        // Splits at the first '=', so "A=b=c" sets A to "b=c"; an empty value is allowed, an empty
        // name is not.
        for (const auto& a : args) {
            std::size_t eq = a.find('=');
            if (eq == std::string::npos || eq == 0)
                return Error(error_kind::invalid, position + ": Invalid environment expression \"" + a + "\"");
            if (!applies) continue;
            std::string name = a.substr(0, eq);
            // For each name the first value wins, as store does for single options: "A=1 A=2"
            // keeps 1.
            bool known = std::any_of(c.set_env.begin(), c.set_env.end(), [&](const auto& p) { return p.first == name; });
            if (!known) c.set_env.emplace_back(name, a.substr(eq + 1));
        }
    }
    return Error();
}

}  // namespace ovex::net
