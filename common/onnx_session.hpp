#pragma once
// OnnxSession: one ONNX Runtime inference session on the CPU, loaded from a model file.
//
// Promises:
// - every ONNX Runtime failure comes back as a common::Result failure whose message names
//   the step ("Failed to load ONNX model ...", "Failed to run ONNX model ...") and carries
//   the runtime's own text; no exception leaves this wrapper;
// - outputs are read by name, and their element type (and, where asked, element count)
//   is checked before a single element is copied;
// - all sessions share one process-wide runtime environment.
// A session may be run from several threads at once; an OnnxOutputs belongs to one caller.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace common {

enum class ElementType { float32, int64, int32, other };

// "float32", "int64", "int32" or "other", for messages.
std::string_view element_type_name(ElementType type);

// Thread counts of a session; 0 leaves the count to ONNX Runtime's default.
struct OnnxSessionSettings {
  int intra_op_threads = 1;
  int inter_op_threads = 1;
};

// Type and shape of a model input or output (-1 for a dimension the model leaves open),
// or of an output tensor after a run (all dimensions known).
struct TensorInfo {
  ElementType type = ElementType::other;
  std::vector<int64_t> shape;
};

// One named input. The data is borrowed, not copied: it must outlive the run() call.
class InputTensor {
 public:
  static InputTensor float32(std::string name, std::span<const float> data, std::vector<int64_t> shape);
  static InputTensor int64(std::string name, std::span<const int64_t> data, std::vector<int64_t> shape);
  static InputTensor int32(std::string name, std::span<const int32_t> data, std::vector<int64_t> shape);

  const std::string& name() const { return name_; }
  ElementType type() const { return type_; }
  const void* data() const { return data_; }
  std::size_t element_count() const { return count_; }
  const std::vector<int64_t>& shape() const { return shape_; }

 private:
  InputTensor(std::string name, ElementType type, const void* data, std::size_t count, std::vector<int64_t> shape);

  std::string name_;
  ElementType type_;
  const void* data_;
  std::size_t count_;
  std::vector<int64_t> shape_;
};

// The outputs of one run, by the names that were asked for.
class OnnxOutputs {
 public:
  OnnxOutputs(OnnxOutputs&&) noexcept;
  OnnxOutputs& operator=(OnnxOutputs&&) noexcept;
  ~OnnxOutputs();

  Result<TensorInfo> info(std::string_view name) const;
  // All elements in order; fails unless the output is a tensor of that element type.
  Result<std::vector<float>> float32(std::string_view name) const;
  Result<std::vector<int64_t>> int64(std::string_view name) const;
  Result<std::vector<int32_t>> int32(std::string_view name) const;
  // The same, and fails unless the output holds exactly `expected_count` elements.
  Result<std::vector<float>> float32(std::string_view name, std::size_t expected_count) const;
  Result<std::vector<int64_t>> int64(std::string_view name, std::size_t expected_count) const;
  Result<std::vector<int32_t>> int32(std::string_view name, std::size_t expected_count) const;

  struct Impl;

 private:
  friend class OnnxSession;
  explicit OnnxOutputs(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class OnnxSession {
 public:
  // Loads the model with graph optimisation at the highest level, CPU execution.
  static Result<OnnxSession> load(const std::string& model_path, const OnnxSessionSettings& settings);

  OnnxSession(OnnxSession&&) noexcept;
  OnnxSession& operator=(OnnxSession&&) noexcept;
  ~OnnxSession();

  const std::vector<std::string>& input_names() const;
  const std::vector<std::string>& output_names() const;
  // The model's declared type and shape of an input or output.
  Result<TensorInfo> input_info(std::string_view name) const;
  Result<TensorInfo> output_info(std::string_view name) const;

  // Runs with the given inputs and returns the named outputs. Every input's element count
  // must match its shape.
  Result<OnnxOutputs> run(std::span<const InputTensor> inputs, std::span<const std::string> output_names) const;

  struct Impl;

 private:
  explicit OnnxSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace common
