/* A plug-in for the load_plugin tests. Built with -DREFUSE it defines one
   function and then refuses to load. */
#include <stdio.h>
#include <string.h>

#include "velth_plugin/velth_plugin.h"

/* Init saves the host's function table in the file-wide api pointer and registers the callbacks
   below. Each callback then reads its arguments and gives its answer through that table, so none
   may run before init has set the pointer. The callbacks mostly ask for odd things: an index
   outside the arguments, a non-string read as a string, or two answers in one call. The two probes
   write what they were told into a text, so a caller can compare it as one string. */
static const velth_plugin_api* api;

static void add(PluginCall* c) { api->return_int(c, api->arg_int(c, 0) + api->arg_int(c, 1)); }
static void mul(PluginCall* c) { api->return_real(c, api->arg_real(c, 0) * api->arg_real(c, 1)); }

/* For each argument: type code, arg_int, arg_real; then the type past the end. */
static void probe(PluginCall* c) {
    char out[1024] = "";
    int n = api->arg_count(c);
    for (int i = 0; i < n; i++) {
        char one[96];
        snprintf(one, sizeof one, "%d:%lld:%g ", api->arg_type(c, i), (long long)api->arg_int(c, i),
                 api->arg_real(c, i));
        /* The last argument of strncat counts characters to append, not the buffer size, so the 1
           taken off leaves room for the terminator. Once out is full, further entries are cut. */
        strncat(out, one, sizeof out - strlen(out) - 1);
    }
    char tail[64];
    snprintf(tail, sizeof tail, "end:%d neg:%d", api->arg_type(c, n), api->arg_type(c, -1));
    strncat(out, tail, sizeof out - strlen(out) - 1);
    api->return_string(c, out, (int64_t)strlen(out));
}

/* Elements of list argument 0 (and one past its end): type, int, real. */
static void list_probe(PluginCall* c) {
    char out[1024] = "";
    int64_t n = api->arg_list_len(c, 0);
    /* The loop runs to n inclusive, so even an empty list gives one entry, for index 0. */
    for (int64_t j = 0; j <= n; j++) {
        char one[96];
        snprintf(one, sizeof one, "%d:%lld:%g ", api->list_item_type(c, 0, j), (long long)api->list_item_int(c, 0, j),
                 api->list_item_real(c, 0, j));
        strncat(out, one, sizeof out - strlen(out) - 1);
    }
    char tail[64];
    snprintf(tail, sizeof tail, "len:%lld notlist:%d", (long long)n, api->list_item_type(c, 1, 0));
    strncat(out, tail, sizeof out - strlen(out) - 1);
    api->return_string(c, out, (int64_t)strlen(out));
}

static void echo(PluginCall* c) {
    /* Starting at -1 makes the later test for 0 prove that arg_string wrote the length. */
    int64_t len = -1;
    if (api->arg_type(c, 0) == VELTH_PLUGIN_BYTES) {
        const uint8_t* b = api->arg_bytes(c, 0, &len);
        api->return_bytes(c, b, len);
        return;
    }
    const char* s = api->arg_string(c, 0, &len);
    if (!s) {
        /* Not a string: both answers are empty, and null gives "". */
        if (len != 0 || api->arg_bytes(c, 0, NULL) != NULL) api->set_error(c, "non-empty answer for a non-string");
        else api->return_string(c, NULL, 5);
        return;
    }
    if (s[len] != '\0') api->set_error(c, "not NUL-terminated");
    else api->return_string(c, s, len);
}

static void fail_empty(PluginCall* c) {
    api->return_int(c, 1);
    api->set_error(c, "");
}
static void fail_text(PluginCall* c) { api->set_error(c, "bad input"); }
/* Two answers in one call, the boolean last. The cast keeps the low 32 bits, so 2 is passed on as
   2, not as 1. */
static void later(PluginCall* c) {
    api->return_int(c, 5);
    api->return_bool(c, (int32_t)api->arg_int(c, 0));
}
static void nothing(PluginCall* c) {
    api->return_int(c, 5);
    api->return_nil(c);
}

VELTH_PLUGIN_EXPORT int32_t velth_plugin_init(const velth_plugin_api* a, PluginRegistration* r) {
    api = a;
    /* Both values must match exactly before any function pointer in the table is called. */
    if (a->version != 1 || a->size != 152) return -9;
    /* Refused definitions define nothing. */
    if (a->define(r, NULL, 0, 0, add) != 1 || a->define(r, "", 0, 0, add) != 1 || a->define(r, "ghost", 0, 0, NULL) != 1)
        return -8;
#ifdef REFUSE
    /* One function is registered before the refusal, so the host has a definition in hand when -2
       arrives. */
    a->define(r, "early", 2, 2, add);
    return -2;
#else
    if (a->define(r, "add", 2, 2, add) != 0) return -7;
    a->define(r, "mul", 2, 2, mul);
    a->define(r, "probe", 0, -1, probe);
    a->define(r, "list_probe", 2, 2, list_probe);
    a->define(r, "echo", 1, 1, echo);
    a->define(r, "fail_empty", 0, 0, fail_empty);
    a->define(r, "fail_text", 0, 0, fail_text);
    a->define(r, "later", 1, 1, later);
    a->define(r, "nothing", 0, 0, nothing);
    return 0;
#endif
}
