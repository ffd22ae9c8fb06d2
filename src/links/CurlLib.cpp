/*
 * Forwards each libcurl function defined here to the copy of the library opened at run time. A
 * wrapper asks Api() for the table of entry points; Api() goes through curllib::Load(), which runs
 * LoadOnce() a single time and then answers from the stored outcome. Without a table the wrapper
 * returns its own failure value, or does nothing where it returns void. The globals are written
 * only inside that one run, so reading them after call_once needs no lock.
 */
#include "links/CurlLib.h"

// The functions are defined here under libcurl's own names; its type-checking wrappers of
// curl_easy_setopt are macros of the same name.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <dlfcn.h>
#include <mutex>

namespace {

// libcurl's run-time name, the same for its whole current ABI (since 2006).
constexpr const char* kLibrary = "libcurl.so.4";

struct tagCurlApi
{
    CURLcode (*globalInit)(long) = nullptr;
    CURL* (*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
};

std::once_flag g_once;
tagCurlApi g_api;
bool g_loaded = false;
std::string g_why;

// A missing symbol leaves its name in g_why. The && chain in LoadOnce stops there, so the text
// names the first one missing.
template <class F>
bool Resolve(void* lib, const char* name, F& f)
{
    f = reinterpret_cast<F>(::dlsym(lib, name));
    if (!f) g_why = std::string(kLibrary) + " has no " + name;
    return f != nullptr;
}

void LoadOnce()
{
    // Kept for the life of the process, as a linked library would be.
    void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = ::dlerror();
        g_why = e ? e : std::string("Cannot load ") + kLibrary;
        return;
    }
    // Filled locally and copied only when complete, so g_api never holds a partial table.
    tagCurlApi a;
    g_loaded = Resolve(lib, "curl_global_init", a.globalInit) && Resolve(lib, "curl_easy_init", a.easyInit) &&
               Resolve(lib, "curl_easy_setopt", a.easySetopt) && Resolve(lib, "curl_easy_perform", a.easyPerform) &&
               Resolve(lib, "curl_easy_cleanup", a.easyCleanup) && Resolve(lib, "curl_easy_strerror", a.easyStrerror) &&
               Resolve(lib, "curl_slist_append", a.slistAppend) && Resolve(lib, "curl_slist_free_all", a.slistFreeAll);
    if (g_loaded) g_api = a;
}

const tagCurlApi* Api() { return curllib::Load() ? &g_api : nullptr; }

}  // namespace

bool curllib::Load(std::string* why)
{
    // Threads arriving during the first load wait for it. LoadOnce returns normally on failure
    // too, so a failed load is not tried again.
    std::call_once(g_once, LoadOnce);
    if (!g_loaded && why) *why = g_why;
    return g_loaded;
}

CURLcode curl_global_init(long flags)
{
    const tagCurlApi* a = Api();
    return a ? a->globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init()
{
    const tagCurlApi* a = Api();
    return a ? a->easyInit() : nullptr;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    const tagCurlApi* a = Api();
    if (!a) return CURLE_FAILED_INIT;
    using Callback = void (*)();
    va_list ap;
    va_start(ap, option);
    // The value is taken as libcurl takes it: its type goes by the option's number.
    CURLcode rc;
    // The type ranges ascend, so the first match decides: CURLOPT_URL (10002) is read as a
    // pointer, CURLOPT_INFILESIZE_LARGE (30115) as curl_off_t. Callers must pass exactly that
    // type, 0L rather than 0 for a long option, since va_arg with another type is undefined.
    if (option < CURLOPTTYPE_OBJECTPOINT) rc = a->easySetopt(handle, option, va_arg(ap, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT) rc = a->easySetopt(handle, option, va_arg(ap, void*));
    else if (option < CURLOPTTYPE_OFF_T) rc = a->easySetopt(handle, option, va_arg(ap, Callback));
    else if (option < CURLOPTTYPE_BLOB) rc = a->easySetopt(handle, option, va_arg(ap, curl_off_t));
    else rc = a->easySetopt(handle, option, va_arg(ap, void*));
    va_end(ap);
    return rc;
}

CURLcode curl_easy_perform(CURL* handle)
{
    const tagCurlApi* a = Api();
    return a ? a->easyPerform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle)
{
    // A handle exists only when the library was loaded.
    if (const tagCurlApi* a = Api(); a && handle) a->easyCleanup(handle);
}

const char* curl_easy_strerror(CURLcode code)
{
    const tagCurlApi* a = Api();
    return a ? a->easyStrerror(code) : "libcurl could not be loaded";
}

// On null the old list still belongs to the caller, who has to free it, as Upload() does when its
// second append fails.
curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    const tagCurlApi* a = Api();
    return a ? a->slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (const tagCurlApi* a = Api(); a && list) a->slistFreeAll(list);
}
