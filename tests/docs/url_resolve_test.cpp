/*
 * Checks how web::resolve_url joins a reference to a base address, and how
 * web::remove_dot_segments tidies a path by itself. Each test is a table of inputs and exact
 * results with one loop at its end, so a new case is one more row. EXPECT_EQ lets the loop go on
 * after a mismatch, and the input streamed after it tells which row failed. The rows share no
 * state, so their order is free.
 */
#include "docs/markup/url_resolve.h"

#include <gtest/gtest.h>

namespace web = ovex::userland::web;

namespace {

// The form of the reference decides what is kept of the base. "//cdn/lib.js" keeps the scheme,
// "/x/./y/../z" also the host, and "../c/d.css" also the directory: /a/b/ with ../c/d.css gives
// /a/c/d.css. A reference with its own scheme comes back as written once the outer blanks are
// trimmed, and one that is blank gives "".
TEST(ResolveUrl, Table) {
    // Holds both a query and a fragment, so the rows show what each reference drops: "?page=2"
    // replaces both, "#sec" keeps x=1.
    const char* base = "web://host/a/b/page.html?x=1#top";
    struct Row {
        const char* base;
        const char* ref;
        const char* want;
    } rows[] = {
        {base, "  img/p.png\t", "web://host/a/b/img/p.png"},
        {base, "../c/d.css", "web://host/a/c/d.css"},
        {base, "/x/./y/../z", "web://host/x/z"},
        {base, "/../../x", "web://host/x"},
        {base, "//cdn/lib.js", "web://cdn/lib.js"},
        {base, "?page=2", "web://host/a/b/page.html?page=2"},
        // A fragment replaces the base's, whatever the base holds before it.
        {base, "#sec", "web://host/a/b/page.html?x=1#sec"},
        {"web://host/a/b/page.html", "#sec", "web://host/a/b/page.html#sec"},
        {"web://host/a/b/page.html?q", "#sec", "web://host/a/b/page.html?q#sec"},
        {"web://host/a#top", "#", "web://host/a#"},
        {"web://host#top", "#x", "web://host#x"},
        {"web://host/a?q=#1#2", "#x", "web://host/a?q=#x"},
        {base, "a//b", "web://host/a/b/a/b"},
        // A query keeps its slashes and dots.
        {base, "/p?q=a/../b", "web://host/p?q=a/../b"},
        {base, "tel:123", "tel:123"},
        {base, " DATA:text/plain,hi ", "DATA:text/plain,hi"},
        {base, "javascript:x()", "javascript:x()"},
        {base, "ftp://other/x", "ftp://other/x"},
        {base, "c:\\x", "c:\\x"},
        {base, "", ""},
        {base, "   ", ""},
        {"page.html", "img.png", "img.png"},
        {"", "img.png", "img.png"},
        {"web://host", "img.png", "web://host/img.png"},
        {"web://host/a/b/", ".", "web://host/a/b/"},
        {"web://host/a/b/", "x/y/", "web://host/a/b/x/y/"},
        {"web://host/a/b/", "..", "web://host/a/"},
        {"web://host/a/b/", "../..", "web://host/"},
        {"web://host:8443/a/b", "c", "web://host:8443/a/c"},
        {"web://u:p@host/a/b", "c", "web://u:p@host/a/c"},
        {"web://host/a/b/page.html", ":x", "web://host/a/b/:x"},
        {"web://host/a/b/page.html", "a b", "web://host/a/b/a b"},
    };
    for (const Row& r : rows) EXPECT_EQ(web::resolve_url(r.base, r.ref), r.want) << r.base << " + " << r.ref;
}

// A path that cancels out still gives a usable text: "." when relative, "/" when rooted. Runs of
// slashes shrink to one, and a final "." or ".." leaves a closing slash, so "/a/b/.." gives "/a/"
// and still reads as a directory.
TEST(ResolveUrl, RemoveDotSegments) {
    struct Row {
        const char* in;
        const char* want;
    } rows[] = {
        {"", "."}, {"/", "/"}, {"a/./b/../c", "a/c"}, {"/a//b///", "/a/b/"},
        {"/a/b/.", "/a/b/"}, {"/a/b/..", "/a/"}, {"a/.", "a/"}, {"..", "."}, {"/..", "/"}, {"../../a/", "a/"},
    };
    for (const Row& r : rows) EXPECT_EQ(web::remove_dot_segments(r.in), r.want) << r.in;
}

// The worked examples of the URI standard (section 5.4), normal and
// abnormal, against its base. Two stay this resolver's own: an empty
// reference gives the empty text (nothing to resolve), and "http:g" is
// taken as written, as a strict parser does.
TEST(ResolveUrl, StandardExamples) {
    const char* base = "http://a/b/c/d;p?q";
    struct Row {
        const char* ref;
        const char* want;
    } rows[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", ""},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"/g?y/../x#s/../z", "http://a/g?y/../x#s/../z"},
        {"http:g", "http:g"},
    };
    for (const Row& r : rows) EXPECT_EQ(web::resolve_url(base, r.ref), r.want) << r.ref;
}

}  // namespace
