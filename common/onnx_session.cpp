/*
 * Wraps an ONNX Runtime session. load records the model's input and output names; run checks
 * caller buffers and wraps them as tensors; OnnxOutputs reads the chosen outputs back as vectors,
 * checking type and count. Each public type keeps its ONNX Runtime objects behind an Impl, so the
 * header needs none of the wrapper's types. Every failure, whether thrown by ONNX Runtime or found
 * by a check, comes back as a Result failure naming the step, the model or tensor, and the cause.
 */
#include "common/onnx_session.hpp"

#include "common/onnx_api.hpp"
#include "common/onnx_env.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

namespace common {
namespace {

// Any type outside the three supported maps to other, which no read accepts and element_size sizes
// as 0.
ElementType from_onnx(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return ElementType::float32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return ElementType::int64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return ElementType::int32;
    default:
      return ElementType::other;
  }
}

// The inverse of from_onnx for the three supported types; other has no ONNX counterpart and yields
// UNDEFINED.
ONNXTensorElementDataType to_onnx(ElementType type) {
  switch (type) {
    case ElementType::float32:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    case ElementType::int64:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
    case ElementType::int32:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    case ElementType::other:
      break;
  }
  return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
}

// Byte width used to size each input buffer in run.
std::size_t element_size(ElementType type) {
  switch (type) {
    case ElementType::float32:
    case ElementType::int32:
      return 4;
    case ElementType::int64:
      return 8;
    case ElementType::other:
      break;
  }
  return 0;
}

// Example: {1, 3, 224} gives "[1, 3, 224]", and an empty shape gives "[]".
std::string shape_text(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(shape[i]);
  }
  return text + "]";
}

// Element count of a fully known shape, or nothing when a dimension is negative or the
// product overflows.
bool count_of_shape(const std::vector<int64_t>& shape, std::size_t& count) {
  // An empty shape is a scalar and counts one element.
  count = 1;
  for (int64_t dim : shape) {
    if (dim < 0) return false;
    const auto d = static_cast<std::size_t>(dim);
    // Dividing first keeps the product from wrapping: with count 2^40 and d 2^30 on a 64-bit
    // size_t, count exceeds SIZE_MAX / d, so it fails. A zero dimension skips the guard and makes
    // the count 0.
    if (d != 0 && count > SIZE_MAX / d) return false;
    count *= d;
  }
  return true;
}

TensorInfo info_of(const Ort::TypeInfo& type_info) {
  TensorInfo info;
  // Non-tensor types, such as sequences or maps, come back as a default-constructed TensorInfo.
  if (type_info.GetONNXType() != ONNX_TYPE_TENSOR) return info;
  auto tensor = type_info.GetTensorTypeAndShapeInfo();
  info.type = from_onnx(tensor.GetElementType());
  info.shape = tensor.GetShape();
  return info;
}

}  // namespace

// The names used in the type-mismatch messages of reads.
std::string_view element_type_name(ElementType type) {
  switch (type) {
    case ElementType::float32:
      return "float32";
    case ElementType::int64:
      return "int64";
    case ElementType::int32:
      return "int32";
    case ElementType::other:
      break;
  }
  return "other";
}

// ---- InputTensor ----

InputTensor::InputTensor(std::string name, ElementType type, const void* data, std::size_t count,
                         std::vector<int64_t> shape)
    : name_(std::move(name)), type_(type), data_(data), count_(count), shape_(std::move(shape)) {}

// The tensor keeps only the span's pointer and size, so the data must outlive every run given this
// tensor.
InputTensor InputTensor::float32(std::string name, std::span<const float> data, std::vector<int64_t> shape) {
  return InputTensor(std::move(name), ElementType::float32, data.data(), data.size(), std::move(shape));
}

InputTensor InputTensor::int64(std::string name, std::span<const int64_t> data, std::vector<int64_t> shape) {
  return InputTensor(std::move(name), ElementType::int64, data.data(), data.size(), std::move(shape));
}

InputTensor InputTensor::int32(std::string name, std::span<const int32_t> data, std::vector<int64_t> shape) {
  return InputTensor(std::move(name), ElementType::int32, data.data(), data.size(), std::move(shape));
}

// ---- OnnxOutputs ----

struct OnnxOutputs::Impl {
  // names[i] is the output asked for at position i, and values[i] is what the run returned for it.
  std::vector<std::string> names;
  std::vector<Ort::Value> values;

  Result<const Ort::Value*> find(std::string_view name) const {
    // Linear search; a name requested twice resolves to its first position.
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
      return fail("Failed to read ONNX output " + std::string(name) + ": not among the outputs run");
    const Ort::Value& value = values[static_cast<std::size_t>(it - names.begin())];
    if (!value.IsTensor()) return fail("Failed to read ONNX output " + std::string(name) + ": not a tensor");
    return &value;
  }

  template <class T>
  Result<std::vector<T>> read(std::string_view name, ElementType wanted, const std::size_t* expected) const {
    auto value = find(name);
    if (!value) return value.failure();
    const std::string step = "Failed to read ONNX output " + std::string(name) + ": ";
    try {
      auto tensor = (*value)->GetTensorTypeAndShapeInfo();
      const ElementType type = from_onnx(tensor.GetElementType());
      if (type != wanted) {
        return fail(step + "element type is " + std::string(element_type_name(type)) + ", expected " +
                    std::string(element_type_name(wanted)));
      }
      const std::size_t count = tensor.GetElementCount();
      // expected is null for the reads that accept any element count.
      if (expected && count != *expected) {
        return fail(step + "holds " + std::to_string(count) + " elements (shape " + shape_text(tensor.GetShape()) +
                    "), expected " + std::to_string(*expected));
      }
      // Copies out of the tensor's own buffer, so the vector stays valid after the OnnxOutputs is
      // gone.
      const T* data = (*value)->GetTensorData<T>();
      return std::vector<T>(data, data + count);
    } catch (const Ort::Exception& e) {
      return fail(step + e.what());
    }
  }
};

// Moves and destruction are defaulted here, where Impl is complete, because unique_ptr's deleter
// needs the complete type.
OnnxOutputs::OnnxOutputs(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OnnxOutputs::OnnxOutputs(OnnxOutputs&&) noexcept = default;
OnnxOutputs& OnnxOutputs::operator=(OnnxOutputs&&) noexcept = default;
OnnxOutputs::~OnnxOutputs() = default;

// Reports the element type and shape of the value this run produced, without copying its data.
Result<TensorInfo> OnnxOutputs::info(std::string_view name) const {
  auto value = impl_->find(name);
  if (!value) return value.failure();
  try {
    auto tensor = (*value)->GetTensorTypeAndShapeInfo();
    return TensorInfo{from_onnx(tensor.GetElementType()), tensor.GetShape()};
  } catch (const Ort::Exception& e) {
    return fail("Failed to read ONNX output " + std::string(name) + ": " + e.what());
  }
}

Result<std::vector<float>> OnnxOutputs::float32(std::string_view name) const {
  return impl_->read<float>(name, ElementType::float32, nullptr);
}
Result<std::vector<int64_t>> OnnxOutputs::int64(std::string_view name) const {
  return impl_->read<int64_t>(name, ElementType::int64, nullptr);
}
Result<std::vector<int32_t>> OnnxOutputs::int32(std::string_view name) const {
  return impl_->read<int32_t>(name, ElementType::int32, nullptr);
}
// The same reads, but failing unless the element count equals expected_count exactly.
Result<std::vector<float>> OnnxOutputs::float32(std::string_view name, std::size_t expected_count) const {
  return impl_->read<float>(name, ElementType::float32, &expected_count);
}
Result<std::vector<int64_t>> OnnxOutputs::int64(std::string_view name, std::size_t expected_count) const {
  return impl_->read<int64_t>(name, ElementType::int64, &expected_count);
}
Result<std::vector<int32_t>> OnnxOutputs::int32(std::string_view name, std::size_t expected_count) const {
  return impl_->read<int32_t>(name, ElementType::int32, &expected_count);
}

// ---- OnnxSession ----

struct OnnxSession::Impl {
  // Constructed empty from nullptr so that Impl can exist before a model is loaded into it.
  Ort::Session session{nullptr};
  std::string model_path;
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
};

OnnxSession::OnnxSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OnnxSession::OnnxSession(OnnxSession&&) noexcept = default;
OnnxSession& OnnxSession::operator=(OnnxSession&&) noexcept = default;
OnnxSession::~OnnxSession() = default;

// The environment comes first: it loads ONNX Runtime, and no wrapper call may come before that
// succeeds.
Result<OnnxSession> OnnxSession::load(const std::string& model_path, const OnnxSessionSettings& settings) {
  auto env = shared_onnx_env();
  if (!env) return env.failure();
  auto impl = std::make_unique<Impl>();
  impl->model_path = model_path;
  try {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(settings.intra_op_threads);
    options.SetInterOpNumThreads(settings.inter_op_threads);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    impl->session = Ort::Session(**env, model_path.c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < impl->session.GetInputCount(); ++i) {
      // The allocated name is freed when its temporary holder dies, so it is copied into a
      // std::string at once.
      impl->input_names.emplace_back(impl->session.GetInputNameAllocated(i, allocator).get());
    }
    for (std::size_t i = 0; i < impl->session.GetOutputCount(); ++i) {
      impl->output_names.emplace_back(impl->session.GetOutputNameAllocated(i, allocator).get());
    }
  } catch (const Ort::Exception& e) {
    return fail("Failed to load ONNX model " + model_path + ": " + e.what());
  }
  // Reached only once the session and both name lists are complete; a throw anywhere above
  // discards impl.
  return OnnxSession(std::move(impl));
}

const std::vector<std::string>& OnnxSession::input_names() const { return impl_->input_names; }
const std::vector<std::string>& OnnxSession::output_names() const { return impl_->output_names; }

// The name's position in input_names is the session's input index, since the list was filled in
// index order at load.
Result<TensorInfo> OnnxSession::input_info(std::string_view name) const {
  auto it = std::find(impl_->input_names.begin(), impl_->input_names.end(), name);
  if (it == impl_->input_names.end()) return fail("ONNX model has no input named " + std::string(name));
  try {
    return info_of(impl_->session.GetInputTypeInfo(static_cast<std::size_t>(it - impl_->input_names.begin())));
  } catch (const Ort::Exception& e) {
    return fail("Failed to read ONNX input " + std::string(name) + ": " + e.what());
  }
}

Result<TensorInfo> OnnxSession::output_info(std::string_view name) const {
  auto it = std::find(impl_->output_names.begin(), impl_->output_names.end(), name);
  if (it == impl_->output_names.end()) return fail("ONNX model has no output named " + std::string(name));
  try {
    return info_of(impl_->session.GetOutputTypeInfo(static_cast<std::size_t>(it - impl_->output_names.begin())));
  } catch (const Ort::Exception& e) {
    return fail("Failed to read ONNX output " + std::string(name) + ": " + e.what());
  }
}

Result<OnnxOutputs> OnnxSession::run(std::span<const InputTensor> inputs,
                                     std::span<const std::string> output_names) const {
  const std::string step = "Failed to run ONNX model " + impl_->model_path + ": ";
  for (const InputTensor& input : inputs) {
    std::size_t count = 0;
    // Checked before any tensor is built: 6 elements given for shape [2, 2] fails here with both
    // in the message, and a negative or overflowing shape fails the same way.
    if (!count_of_shape(input.shape(), count) || count != input.element_count()) {
      return fail(step + "input " + input.name() + " has " + std::to_string(input.element_count()) +
                  " elements for shape " + shape_text(input.shape()));
    }
  }
  try {
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> values;
    std::vector<const char*> input_names;
    // Reserved up front so that adding values does not reallocate and move them.
    values.reserve(inputs.size());
    for (const InputTensor& input : inputs) {
      // ONNX Runtime never writes to input buffers; the non-const pointer is its API's.
      values.push_back(Ort::Value::CreateTensor(memory, const_cast<void*>(input.data()),
                                                input.element_count() * element_size(input.type()),
                                                input.shape().data(), input.shape().size(), to_onnx(input.type())));
      // These point into the callers' InputTensor names, which outlive the call; Run pairs them
      // with values by position.
      input_names.push_back(input.name().c_str());
    }
    std::vector<const char*> wanted;
    for (const std::string& name : output_names) wanted.push_back(name.c_str());
    // Run returns one value per wanted name, in that order, which OnnxOutputs::Impl::find relies
    // on.
    auto impl = std::make_unique<OnnxOutputs::Impl>();
    impl->values = impl_->session.Run(Ort::RunOptions{nullptr}, input_names.data(), values.data(), values.size(),
                                      wanted.data(), wanted.size());
    impl->names.assign(output_names.begin(), output_names.end());
    return OnnxOutputs(std::move(impl));
  } catch (const Ort::Exception& e) {
    return fail(step + e.what());
  } catch (const std::exception& e) {
    return fail(step + e.what());
  }
}

}  // namespace common
