// The macOS store: generic-password items of the user's default keychain,
// through Security.framework's SecItem functions. The framework is part of
// every macOS process, so it is linked rather than opened on first use.
#if defined(__APPLE__)

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <string>

#include "base/format.h"
#include "internal/keyring/secret_store.h"

namespace quorvel::keyring {
namespace {

// Owns one Core Foundation reference.
template <typename T>
class CFRef {
 public:
  explicit CFRef(T ref = nullptr) : ref_(ref) {}
  // The source is set to null so that its destructor skips CFRelease and the reference is released
  // once.
  CFRef(CFRef&& other) noexcept : ref_(other.ref_) { other.ref_ = nullptr; }
  CFRef(const CFRef&) = delete;
  CFRef& operator=(const CFRef&) = delete;
  CFRef& operator=(CFRef&&) = delete;
  ~CFRef() {
    if (ref_) CFRelease(ref_);
  }
  T get() const { return ref_; }
  // Lets a function that returns an owned reference through a pointer fill this object. Use it
  // only while ref_ is null: a reference already held would be overwritten without being released.
  T* out() { return &ref_; }

 private:
  T ref_;
};

// The length is passed along, so the text needs no terminating zero. The Create call returns an
// owned reference, which CFRef takes over.
CFRef<CFStringRef> String(std::string_view text) {
  return CFRef<CFStringRef>(
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

CFRef<CFDataRef> Data(std::string_view bytes) {
  return CFRef<CFDataRef>(CFDataCreate(kCFAllocatorDefault,
                                       reinterpret_cast<const UInt8*>(bytes.data()),
                                       static_cast<CFIndex>(bytes.size())));
}

// The query that addresses one item: class, service and account.
CFRef<CFMutableDictionaryRef> Query(CFStringRef service, CFStringRef account) {
  // The type callbacks make the dictionary retain its keys and values. The result is returned
  // mutable because Set and Get add further entries to it.
  CFRef<CFMutableDictionaryRef> q(CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(q.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(q.get(), kSecAttrService, service);
  CFDictionarySetValue(q.get(), kSecAttrAccount, account);
  return q;
}

base::Error StatusError(OSStatus status) {
  std::string message = "unknown error";
  // A Copy function gives the caller ownership, hence the CFRef. When there is no text for the
  // status, the default message stays.
  CFRef<CFStringRef> text(SecCopyErrorMessageString(status, nullptr));
  if (text.get()) {
    char buffer[512];
    // The conversion fails if the text and its terminator do not fit in 512 bytes; the default
    // message then stays and the status number still identifies the error.
    if (CFStringGetCString(text.get(), buffer, sizeof buffer, kCFStringEncodingUTF8)) {
      message = buffer;
    }
  }
  return base::Error::New(base::Format("keychain error %d: %s", static_cast<int>(status), message));
}

class KeychainStore : public SecretStore {
 public:
  base::Expected<void> Set(std::string_view service, std::string_view account,
                           std::string_view value) override {
    auto s = String(service);
    auto a = String(account);
    auto data = Data(value);
    auto query = Query(s.get(), a.get());
    // Holds only what is to change, while the query selects the item; SecItemUpdate takes the two
    // separately.
    CFRef<CFMutableDictionaryRef> update(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(update.get(), kSecValueData, data.get());
    OSStatus status = SecItemUpdate(query.get(), update.get());
    if (status == errSecItemNotFound) {
      // No item matched, so the query becomes the description of the new one: class, service and
      // account are already in it and only the value is added.
      CFDictionarySetValue(query.get(), kSecValueData, data.get());
      status = SecItemAdd(query.get(), nullptr);
    }
    if (status != errSecSuccess) return base::Fail(StatusError(status));
    return {};
  }

  base::Expected<std::string> Get(std::string_view service, std::string_view account) override {
    auto s = String(service);
    auto a = String(account);
    auto query = Query(s.get(), a.get());
    // Asks for the value itself; without a return key the search would report only whether the
    // item exists.
    CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
    CFRef<CFTypeRef> result;
    OSStatus status = SecItemCopyMatching(query.get(), result.out());
    if (status == errSecItemNotFound) return base::Fail(ErrNotFound);
    if (status != errSecSuccess) return base::Fail(StatusError(status));
    // The result is an untyped reference, so its type is checked before the cast to CFDataRef
    // below.
    if (result.get() == nullptr || CFGetTypeID(result.get()) != CFDataGetTypeID()) {
      return base::Fail("keychain error: the item holds no data");
    }
    auto data = static_cast<CFDataRef>(result.get());
    // Built from pointer and length, so zero bytes inside the value are kept. The copy is made
    // before result releases the data.
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<size_t>(CFDataGetLength(data)));
  }

  base::Expected<void> Delete(std::string_view service, std::string_view account) override {
    auto s = String(service);
    auto a = String(account);
    // The temporary query lives until the end of the full expression, so it outlasts the
    // SecItemDelete call.
    OSStatus status = SecItemDelete(Query(s.get(), a.get()).get());
    if (status == errSecItemNotFound) return base::Fail(ErrNotFound);
    if (status != errSecSuccess) return base::Fail(StatusError(status));
    return {};
  }
};

}  // namespace

// A function-local static is initialised once, even when several threads make the first call
// together.
SecretStore& DefaultSecretStore() {
  static KeychainStore store;
  return store;
}

}  // namespace quorvel::keyring

#endif  // __APPLE__
