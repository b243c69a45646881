#pragma once
// The few CoreFoundation-shaped values the system-audio capture builds its
// aggregate-device description from: strings, booleans, arrays, dictionaries
// with string keys, and UUIDs.
//
// Ownership follows the create rule: every *_create function returns a value
// the caller owns and gives back with release(); containers retain what they
// hold. The two booleans are never freed. Values are immutable once created,
// so they may be read from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::cf {

enum class Kind { string, boolean, array, dictionary, uuid, tap_description, audio_format };

class Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  Kind kind() const { return kind_; }

 protected:
  explicit Object(Kind kind);
  virtual ~Object();

 private:
  friend const Object* retain(const Object* object);
  friend void release(const Object* object);
  Kind kind_;
  mutable std::atomic<long> references_{1};
};

using TypeRef = const Object*;

class String;
class Boolean;
class Array;
class Dictionary;
class Uuid;
using StringRef = const String*;
using BooleanRef = const Boolean*;
using ArrayRef = const Array*;
using DictionaryRef = const Dictionary*;
using UuidRef = const Uuid*;

TypeRef retain(TypeRef object);
// Drops one reference; null is ignored.
void release(TypeRef object);

StringRef string_create(std::string_view text);
BooleanRef boolean_true();
BooleanRef boolean_false();
ArrayRef array_create(std::span<const TypeRef> values);
// Keys must be strings; a null key or value gives null.
DictionaryRef dictionary_create(std::span<const StringRef> keys, std::span<const TypeRef> values);
// A new random (version 4) UUID.
UuidRef uuid_create();
// The UUID's standard text form, upper case: 8-4-4-4-12 hexadecimal digits.
StringRef uuid_create_string(UuidRef uuid);

// Readers; the returned references are borrowed, not retained.
std::optional<std::string> string_value(TypeRef value);
std::optional<bool> boolean_value(TypeRef value);
std::size_t array_count(ArrayRef array);
TypeRef array_value_at(ArrayRef array, std::size_t index);
std::size_t dictionary_count(DictionaryRef dictionary);
TypeRef dictionary_value(DictionaryRef dictionary, std::string_view key);

// Values created and not yet freed (the two booleans not counted).
long live_objects();

class String final : public Object {
 public:
  explicit String(std::string content) : Object(Kind::string), text(std::move(content)) {}
  const std::string text;
};

class Boolean final : public Object {
 public:
  explicit Boolean(bool truth) : Object(Kind::boolean), value(truth) {}
  const bool value;
};

class Array final : public Object {
 public:
  explicit Array(std::vector<TypeRef> held) : Object(Kind::array), values(std::move(held)) {}
  ~Array() override;
  const std::vector<TypeRef> values;
};

class Dictionary final : public Object {
 public:
  explicit Dictionary(std::vector<std::pair<StringRef, TypeRef>> held)
      : Object(Kind::dictionary), entries(std::move(held)) {}
  ~Dictionary() override;
  const std::vector<std::pair<StringRef, TypeRef>> entries;
};

class Uuid final : public Object {
 public:
  explicit Uuid(const std::uint8_t (&bytes)[16]);
  std::uint8_t bytes[16];
};

// The value as type T when it is of T's kind, else null.
template <class T>
const T* as(TypeRef value) {
  return dynamic_cast<const T*>(value);
}

}  // namespace platform::cf
