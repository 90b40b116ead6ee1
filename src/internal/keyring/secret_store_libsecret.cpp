// The Secret Service store. libsecret (with glib) is opened with dlopen on
// first use: linked, it would add several milliseconds to every start.
#if !defined(__APPLE__)

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <mutex>
#include <string>

#include "base/format.h"
#include "internal/keyring/secret_store.h"

namespace quorvel::keyring {
namespace {

struct Api {
  decltype(&secret_password_store_binary_sync) store;
  decltype(&secret_password_lookup_binary_sync) lookup;
  decltype(&secret_password_clear_sync) clear;
  decltype(&secret_value_new) value_new;
  decltype(&secret_value_get) value_get;
  decltype(&secret_value_unref) value_unref;
  decltype(&g_error_free) error_free;
};

// Items are matched on these two attributes alone, whatever schema name
// they were stored with.
const SecretSchema kSchema = {"org.freedesktop.Secret.Generic",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

template <typename F>
bool Resolve(void* handle, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
  return fn != nullptr;
}

base::Expected<const Api*> LoadApi() {
  static Api api;
  static base::Error load_error;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      load_error = base::Error::Wrap("the system keyring is not available: cannot load libsecret",
                                     ErrUnavailable);
      return;
    }
    // dlsym on the handle also finds glib's symbols, a dependency of libsecret.
    bool ok = Resolve(handle, "secret_password_store_binary_sync", api.store) &&
              Resolve(handle, "secret_password_lookup_binary_sync", api.lookup) &&
              Resolve(handle, "secret_password_clear_sync", api.clear) &&
              Resolve(handle, "secret_value_new", api.value_new) &&
              Resolve(handle, "secret_value_get", api.value_get) &&
              Resolve(handle, "secret_value_unref", api.value_unref) &&
              Resolve(handle, "g_error_free", api.error_free);
    if (!ok) {
      load_error = base::Error::Wrap(
          "the system keyring is not available: libsecret lacks the binary secret functions",
          ErrUnavailable);
    }
  });
  if (load_error) return base::Fail(load_error);
  return &api;
}

// Takes the GError's text and frees it.
base::Error TakeError(const Api& api, GError* err) {
  std::string text = base::Format("keyring error: %s", err->message ? err->message : "unknown");
  api.error_free(err);
  return base::Error::New(std::move(text));
}

class LibsecretStore : public SecretStore {
 public:
  base::Expected<void> Set(std::string_view service, std::string_view account,
                           std::string_view value) override {
    BASE_ASSIGN_OR_RETURN(auto api, LoadApi());
    std::string s(service), a(account);
    GError* err = nullptr;
    // The Secret Service replaces only an item with exactly the same
    // attributes, schema name included; an item of the same service and
    // account stored by another program would survive and could be the one
    // read back. So every item of that service and account goes first.
    api->clear(&kSchema, nullptr, &err, "service", s.c_str(), "username", a.c_str(), nullptr);
    if (err) return base::Fail(TakeError(*api, err));
    SecretValue* v = api->value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    api->store(&kSchema, SECRET_COLLECTION_DEFAULT, s.c_str(), v, nullptr, &err, "service",
               s.c_str(), "username", a.c_str(), nullptr);
    api->value_unref(v);
    if (err) return base::Fail(TakeError(*api, err));
    return {};
  }

  base::Expected<std::string> Get(std::string_view service, std::string_view account) override {
    BASE_ASSIGN_OR_RETURN(auto api, LoadApi());
    std::string s(service), a(account);
    GError* err = nullptr;
    SecretValue* v =
        api->lookup(&kSchema, nullptr, &err, "service", s.c_str(), "username", a.c_str(), nullptr);
    if (err) {
      if (v) api->value_unref(v);
      return base::Fail(TakeError(*api, err));
    }
    // libsecret reports a missing item as no value and no error.
    if (v == nullptr) return base::Fail(ErrNotFound);
    gsize length = 0;
    const gchar* bytes = api->value_get(v, &length);
    std::string out(bytes, length);
    api->value_unref(v);
    return out;
  }

  base::Expected<void> Delete(std::string_view service, std::string_view account) override {
    BASE_ASSIGN_OR_RETURN(auto api, LoadApi());
    std::string s(service), a(account);
    GError* err = nullptr;
    gboolean removed =
        api->clear(&kSchema, nullptr, &err, "service", s.c_str(), "username", a.c_str(), nullptr);
    if (err) return base::Fail(TakeError(*api, err));
    if (!removed) return base::Fail(ErrNotFound);
    return {};
  }
};

}  // namespace

SecretStore& DefaultSecretStore() {
  static LibsecretStore store;
  return store;
}

}  // namespace quorvel::keyring

#endif  // !__APPLE__
