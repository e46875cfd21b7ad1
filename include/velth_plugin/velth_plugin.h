/* Native plug-ins for velth.
 *
 * A plug-in is a dynamic library that exports velth_plugin_init. load_plugin
 * calls it once with the service table below and a registration handle; the
 * entry point defines its functions with api->define and returns 0 (any
 * other value refuses the load). Each defined function becomes a global of
 * the loading Vm and is called with a call context, from which it reads its
 * arguments and into which it writes its result or an error.
 *
 * Pointers handed out by arg_string and arg_bytes, and the call context
 * itself, are valid only during the call. The registration handle is valid
 * only inside velth_plugin_init.
 */
#ifndef VELTH_PLUGIN_H
#define VELTH_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PluginCall PluginCall;
typedef struct PluginRegistration PluginRegistration;

/* A function a plug-in defines. */
typedef void (*velth_plugin_fn)(PluginCall* call);

/* Type codes of arg_type and list_item_type. */
enum {
    VELTH_PLUGIN_NIL = 0, /* also a missing argument or element */
    VELTH_PLUGIN_BOOL = 1,
    VELTH_PLUGIN_INT = 2,
    VELTH_PLUGIN_REAL = 3,
    VELTH_PLUGIN_STRING = 4,
    VELTH_PLUGIN_BYTES = 5,
    VELTH_PLUGIN_LIST = 6,
    VELTH_PLUGIN_MAP = 7,
    VELTH_PLUGIN_OTHER = 8
};

#define VELTH_PLUGIN_API_VERSION 1u

typedef struct velth_plugin_api {
    uint32_t version; /* VELTH_PLUGIN_API_VERSION */
    uint32_t size;    /* sizeof(velth_plugin_api): 152 */

    int32_t (*arg_count)(PluginCall* call);
    int32_t (*arg_type)(PluginCall* call, int32_t i);
    /* A bool as 0 or 1, an int, a real truncated toward zero (INT64_MIN when
       out of range or NaN), a decimal; 0 otherwise. */
    int64_t (*arg_int)(PluginCall* call, int32_t i);
    /* An int, a real or a decimal; 0.0 otherwise (a bool too). */
    double (*arg_real)(PluginCall* call, int32_t i);
    /* NUL-terminated bytes of a string argument; NULL and 0 otherwise. */
    const char* (*arg_string)(PluginCall* call, int32_t i, int64_t* length);
    const uint8_t* (*arg_bytes)(PluginCall* call, int32_t i, int64_t* length);
    int64_t (*arg_list_len)(PluginCall* call, int32_t i);
    int32_t (*list_item_type)(PluginCall* call, int32_t i, int64_t j);
    /* As arg_int, except that a bool element gives 0. */
    int64_t (*list_item_int)(PluginCall* call, int32_t i, int64_t j);
    double (*list_item_real)(PluginCall* call, int32_t i, int64_t j);

    /* Each replaces an earlier result. */
    void (*return_nil)(PluginCall* call);
    void (*return_bool)(PluginCall* call, int32_t value);
    void (*return_int)(PluginCall* call, int64_t value);
    void (*return_real)(PluginCall* call, double value);
    void (*return_string)(PluginCall* call, const char* text, int64_t length);
    void (*return_bytes)(PluginCall* call, const uint8_t* data, int64_t length);

    /* Fails the call with "<name>(): <text>"; NULL or "" gives "plugin error". */
    void (*set_error)(PluginCall* call, const char* text);

    /* Defines a global function; greatest < 0 takes any number of arguments.
       0 when defined, 1 when refused (no name or no function). */
    int32_t (*define)(PluginRegistration* registration, const char* name, int32_t least, int32_t greatest,
                      velth_plugin_fn fn);
} velth_plugin_api;

#if defined(_WIN32)
#define VELTH_PLUGIN_EXPORT __declspec(dllexport)
#else
#define VELTH_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

/* The entry point a plug-in exports. */
typedef int32_t (*velth_plugin_init_fn)(const velth_plugin_api* api, PluginRegistration* registration);

#ifdef __cplusplus
}
#endif

#endif
