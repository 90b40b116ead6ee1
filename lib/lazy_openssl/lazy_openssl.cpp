// Entry points for the OpenSSL functions the program calls. Each is a jump
// through a slot that is filled, for all of them at once, on the first call
// of any: libssl.so.3 is loaded then, with libcrypto.so.3 beside it. Until
// then nothing of OpenSSL is mapped, relocated or initialised.
//
// A function missing from symbols.inc fails the link with an undefined
// reference: add its name there. Only functions can be listed (no variables),
// and none of them takes floating-point or vector arguments, which the
// binding path below does not save.

#include "lazy_openssl/lazy_openssl.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#if defined(__x86_64__) && defined(__linux__)

#define QV_OPENSSL(name) extern "C" __attribute__((visibility("hidden"))) void* qv_slot_##name;
#include "lazy_openssl/symbols.inc"
#undef QV_OPENSSL

extern "C" __attribute__((visibility("hidden"))) void qv_openssl_bind();

// The slot is read without a lock: a thread that sees it filled jumps to the
// loaded library, one that sees it empty binds (once, under call_once) first.
// The integer argument registers and %rax (the vector count of a variadic
// call) are saved around the binding; 7 pushes keep the stack 16-byte
// aligned at the call.
#define QV_OPENSSL(name)            \
  asm(".pushsection .text\n"        \
      ".globl " #name               \
      "\n"                          \
      ".type " #name                \
      ", @function\n"               \
      ".p2align 4\n" #name          \
      ":\n"                         \
      "  endbr64\n"                 \
      "  movq qv_slot_" #name       \
      "(%rip), %r11\n"              \
      "  testq %r11, %r11\n"        \
      "  jz 1f\n"                   \
      "  jmpq *%r11\n"              \
      "1:\n"                        \
      "  pushq %rdi\n"              \
      "  pushq %rsi\n"              \
      "  pushq %rdx\n"              \
      "  pushq %rcx\n"              \
      "  pushq %r8\n"               \
      "  pushq %r9\n"               \
      "  pushq %rax\n"              \
      "  call qv_openssl_bind\n"    \
      "  popq %rax\n"               \
      "  popq %r9\n"                \
      "  popq %r8\n"                \
      "  popq %rcx\n"               \
      "  popq %rdx\n"               \
      "  popq %rsi\n"               \
      "  popq %rdi\n"               \
      "  jmpq *qv_slot_" #name      \
      "(%rip)\n"                    \
      ".size " #name ", . - " #name \
      "\n"                          \
      ".popsection\n");
#include "lazy_openssl/symbols.inc"
#undef QV_OPENSSL

#define QV_OPENSSL(name) void* qv_slot_##name = nullptr;
#include "lazy_openssl/symbols.inc"
#undef QV_OPENSSL

namespace lazy_openssl {

namespace {

struct Binding {
  const char* name;
  void** slot;
};

constexpr Binding kBindings[] = {
#define QV_OPENSSL(name) {#name, &qv_slot_##name},
#include "lazy_openssl/symbols.inc"
#undef QV_OPENSSL
};

std::once_flag bind_once;
std::string bind_error;  // empty when every slot is filled

void BindAll() {
  void* lib = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    bind_error = why != nullptr ? why : "libssl.so.3 cannot be loaded";
    return;
  }
  // Resolve every name before filling any slot, so that no caller runs half
  // bound; a handle's look-up also searches libcrypto, which libssl needs.
  void* found[std::size(kBindings)];
  for (size_t i = 0; i < std::size(kBindings); ++i) {
    found[i] = dlsym(lib, kBindings[i].name);
    if (found[i] == nullptr) {
      bind_error = std::string("OpenSSL has no function ") + kBindings[i].name;
      return;
    }
  }
  for (size_t i = 0; i < std::size(kBindings); ++i) *kBindings[i].slot = found[i];
}

}  // namespace

base::Expected<void> Load() {
  std::call_once(bind_once, BindAll);
  if (!bind_error.empty()) return base::Fail("OpenSSL cannot be loaded: " + bind_error);
  return {};
}

}  // namespace lazy_openssl

// A call that finds its slot empty: bind, or end the program, since the
// caller cannot be given an error in place of OpenSSL's own result.
extern "C" void qv_openssl_bind() {
  auto loaded = lazy_openssl::Load();
  if (!loaded) {
    std::fprintf(stderr, "quorvel: %s\n", loaded.error().text().c_str());
    std::abort();
  }
}

#else  // OpenSSL is linked as usual

namespace lazy_openssl {
base::Expected<void> Load() { return {}; }
}  // namespace lazy_openssl

#endif
