/*
 * Implements reference-counted, immutable values. Each object starts with one reference for its
 * creator, retain adds one, and release deletes the object once the last reference is dropped.
 * Arrays and dictionaries retain what they are built from and release it in their destructors. A
 * global counter tracks every live object except the two booleans, which are function-local
 * statics that release never frees.
 */
#include "platform/audio/core_foundation.hpp"

#include <cstdio>
#include <random>

namespace platform::cf {
namespace {

std::atomic<long> g_live{0};

}  // namespace

Object::Object(Kind kind) : kind_(kind) {
  // Booleans are left out of the count because the two static instances live for the whole
  // program.
  if (kind_ != Kind::boolean) g_live.fetch_add(1);
}

Object::~Object() {
  if (kind_ != Kind::boolean) g_live.fetch_sub(1);
}

TypeRef retain(TypeRef object) {
  // Relaxed ordering is enough here: the caller already holds a reference, so the object cannot
  // vanish during the increment.
  if (object) object->references_.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void release(TypeRef object) {
  // Booleans are statics, so deleting one would be undefined; their count may grow through retain
  // but is never acted on.
  if (!object || object->kind_ == Kind::boolean) return;
  // Acquire-release makes every earlier holder's writes visible to the thread that deletes.
  if (object->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

long live_objects() { return g_live.load(); }

Array::~Array() {
  for (TypeRef value : values) release(value);
}

Dictionary::~Dictionary() {
  for (const auto& [key, value] : entries) {
    release(key);
    release(value);
  }
}

Uuid::Uuid(const std::uint8_t (&source)[16]) : Object(Kind::uuid) {
  for (int i = 0; i < 16; ++i) bytes[i] = source[i];
}

StringRef string_create(std::string_view text) { return new String(std::string(text)); }

BooleanRef boolean_true() {
  static const Boolean value(true);
  return &value;
}

BooleanRef boolean_false() {
  static const Boolean value(false);
  return &value;
}

ArrayRef array_create(std::span<const TypeRef> values) {
  std::vector<TypeRef> held;
  // retain passes null through, so a null element is stored as null, and the destructor's release
  // ignores it.
  for (TypeRef value : values) held.push_back(retain(value));
  return new Array(std::move(held));
}

DictionaryRef dictionary_create(std::span<const StringRef> keys, std::span<const TypeRef> values) {
  if (keys.size() != values.size()) return nullptr;
  std::vector<std::pair<StringRef, TypeRef>> entries;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i] || !values[i]) {
      // On a null key or value, the entries already retained are given back so that none leak.
      for (auto& [key, value] : entries) {
        release(key);
        release(value);
      }
      return nullptr;
    }
    entries.emplace_back(static_cast<StringRef>(retain(keys[i])), retain(values[i]));
  }
  return new Dictionary(std::move(entries));
}

UuidRef uuid_create() {
  // Each thread gets its own generator, seeded once from std::random_device, so no lock is needed.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uint8_t bytes[16];
  // Two 64-bit draws fill the 16 bytes, each spread low byte first.
  for (int i = 0; i < 16; i += 8) {
    const std::uint64_t r = generator();
    for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return new Uuid(bytes);
}

StringRef uuid_create_string(UuidRef uuid) {
  if (!uuid) return nullptr;
  char text[37];
  const std::uint8_t* b = uuid->bytes;
  // The buffer holds 32 hex digits, 4 dashes and the terminating NUL: 37 chars.
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return string_create(text);
}

std::optional<std::string> string_value(TypeRef value) {
  if (auto s = as<String>(value)) return s->text;
  return std::nullopt;
}

std::optional<bool> boolean_value(TypeRef value) {
  if (auto b = as<Boolean>(value)) return b->value;
  return std::nullopt;
}

std::size_t array_count(ArrayRef array) { return array ? array->values.size() : 0; }

TypeRef array_value_at(ArrayRef array, std::size_t index) {
  return array && index < array->values.size() ? array->values[index] : nullptr;
}

std::size_t dictionary_count(DictionaryRef dictionary) { return dictionary ? dictionary->entries.size() : 0; }

TypeRef dictionary_value(DictionaryRef dictionary, std::string_view key) {
  if (!dictionary) return nullptr;
  // A linear search where the first match wins, so a duplicated key yields its earlier value.
  for (const auto& [k, value] : dictionary->entries)
    if (k->text == key) return value;
  return nullptr;
}

}  // namespace platform::cf
