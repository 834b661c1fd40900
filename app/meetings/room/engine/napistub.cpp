// The native core is shipped as a Node addon: its ELF needs these napi_* symbols at load time
// even though the C ABI we call never reaches them. Each one reports a generic failure so that
// an accidental call fails cleanly instead of crashing.
namespace {
// The value of napi_generic_failure in Node-API's napi_status, where 0 is success, so a caller
// that checks the status takes the call as failed.
constexpr int kNapiGenericFailure = 9;
}

extern "C" {
// C linkage keeps the symbol name unmangled, and default visibility exports it even when the
// library is built with hidden symbols. Both are needed for the dynamic linker to match the core's
// reference by name. The core is opened with RTLD_NOW, so one unresolved function reference would
// make its load fail at once; a core that references a further napi_* function needs another entry
// here. Parameters are left out because the bodies read none and C linkage does not encode them in
// the name.
__attribute__((visibility("default"))) int napi_add_env_cleanup_hook()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_call_function()
{
    return kNapiGenericFailure;
}
// Node-API lets this one be called from any thread. The stubs keep no state, so that needs no
// locking here.
__attribute__((visibility("default"))) int napi_call_threadsafe_function()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_coerce_to_string()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_create_arraybuffer()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_create_bigint_words()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_create_error()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_create_external_arraybuffer()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_create_function()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_create_object()
{
    return kNapiGenericFailure;
}
// Neither the deferred nor the promise output is written, as with the other creating calls: the
// status is the only result a caller gets.
__attribute__((visibility("default"))) int napi_create_promise()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_create_reference()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_create_string_utf8()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_create_threadsafe_function()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_create_typedarray()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_define_class()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_delete_reference()
{
    return kNapiGenericFailure;
}
// Returns like the rest and does not end the process, unlike an uncaught exception in Node.
__attribute__((visibility("default"))) int napi_fatal_exception()
{
    return kNapiGenericFailure;
}
// No exception is ever stored by these stubs, so there is none to hand back or clear.
__attribute__((visibility("default"))) int napi_get_and_clear_last_exception()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_get_cb_info()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_get_global()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_get_named_property()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_get_prototype()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_get_reference_value()
{
    return kNapiGenericFailure;
}
// The data pointer and length outputs stay as the caller left them, so they mean nothing after
// this status.
__attribute__((visibility("default"))) int napi_get_typedarray_info()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_get_undefined()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_get_value_bigint_words()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_get_value_bool()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_get_value_string_utf8()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_get_value_uint32()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_is_error()
{
    return kNapiGenericFailure;
}
// The failure status is not an answer to the question: the caller's bool is left unwritten,
// neither true nor false.
__attribute__((visibility("default"))) int napi_is_exception_pending()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_reference_unref()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_reject_deferred()
{
    return kNapiGenericFailure;
}
// Pairs with a create call that also fails, so there is no thread-safe function whose count would
// have to go down.
__attribute__((visibility("default"))) int napi_release_threadsafe_function()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_remove_env_cleanup_hook()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_resolve_deferred()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_set_named_property()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_strict_equals()
{
    return kNapiGenericFailure;
}
// Nothing is thrown or recorded, and control goes back to the caller with the failure status.
__attribute__((visibility("default"))) int napi_throw()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_throw_error()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_typeof()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_unref_threadsafe_function()
{
    return kNapiGenericFailure;
}
__attribute__((visibility("default"))) int napi_unwrap()
{
    return kNapiGenericFailure;
}
// No native pointer is attached to an object, so ownership of it stays with the caller and no
// finalizer will run.
__attribute__((visibility("default"))) int napi_wrap()
{
    return kNapiGenericFailure;
}
}
