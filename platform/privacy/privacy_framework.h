/* The privacy framework's C interface, as the program loads it at run time
 * (dlopen + dlsym by name): a preflight that reads the decision for one
 * service, and a request that asks the user and answers later through a
 * reference-counted completion block, on a thread of the framework's own. */
#ifndef VELMORA_PLATFORM_PRIVACY_FRAMEWORK_H
#define VELMORA_PLATFORM_PRIVACY_FRAMEWORK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A service name: UTF-8 bytes, not NUL-terminated. */
typedef struct velmora_privacy_string {
  const char* bytes;
  size_t size;
} velmora_privacy_string;

/* A completion block. The framework retains it while it holds it, invokes it
 * at most once with the user's decision, and releases it. */
typedef struct velmora_privacy_block velmora_privacy_block;
struct velmora_privacy_block {
  void (*invoke)(velmora_privacy_block* self, bool granted);
  void (*retain)(velmora_privacy_block* self);
  void (*release)(velmora_privacy_block* self);
};

/* 0 authorized, 1 denied, 2 not decided; other values are unknown states. */
typedef int32_t (*velmora_privacy_preflight_fn)(const velmora_privacy_string* service, const void* options);
typedef void (*velmora_privacy_request_fn)(const velmora_privacy_string* service, const void* options,
                                           velmora_privacy_block* completion);

#define VELMORA_PRIVACY_PREFLIGHT_SYMBOL "TCCAccessPreflight"
#define VELMORA_PRIVACY_REQUEST_SYMBOL "TCCAccessRequest"

#ifdef __cplusplus
}
#endif

#endif
