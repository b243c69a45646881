// Loading the ONNX Runtime engine: both configuration layouts, and the clear
// refusal of models, tokenizers and configurations that do not fit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/llm/engine/tiny_model.hpp"

namespace llm_engine::onnx::testing {
namespace {

using ::testing::HasSubstr;

// One refusal row: the name becomes the test's suffix, the patch is applied to the tiny config,
// and the message only has to appear somewhere in standard error.
struct RefusalCase {
  const char* name;
  nlohmann::json changes;  // merged into the tiny model's config.json
  std::string message;     // on standard error
};

// An empty fixture; each RefusalCase in the instantiation below runs SaysWhyOnStandardError once.
class OnnxEngineRefusesToLoad : public ::testing::TestWithParam<RefusalCase> {};

// Creation has to succeed and only load() may refuse, so each of these faults is one the engine
// can see only once it opens the model or tokenizer.
TEST_P(OnnxEngineRefusesToLoad, SaysWhyOnStandardError) {
  auto config = tiny_config();
  // merge_patch follows JSON Merge Patch: nested objects merge key by key, so {"kv":
  // {"num_hidden_layers": 3}} replaces that one key and keeps the rest of "kv".
  config.merge_patch(GetParam().changes);
  TinyModelFolder folder(config);
  LlmPtr llm(MNN::Transformer::Llm::createLLM(folder.config_path().string()));
  ASSERT_TRUE(llm);
  ::testing::internal::CaptureStderr();
  // Capture starts after creation, so the checked text holds only what load() wrote.
  EXPECT_FALSE(llm->load());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(GetParam().message));
}

// Gives the variant model's path as a string so it can sit in a JSON value.
std::string variant(const char* name) { return (kVariantFolder / name).string(); }

// The name generator uses each row's name, so names must be unique and made only of letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Models, OnnxEngineRefusesToLoad,
    ::testing::Values(
        RefusalCase{"missing_present",
                    {{"model_file", variant("missing_present.onnx")}},
                    "the model has no output \"present.1.value\" for layer 1"},
        RefusalCase{
            "integer_cache", {{"model_file", variant("int32_cache.onnx")}}, "is int32, expected float32 or float16"},
        RefusalCase{"heads_differ", {{"model_file", variant("head_mismatch.onnx")}}, "layer 0 has 2 of size 8"},
        RefusalCase{"vocabulary_too_small",
                    {{"model_file", variant("small_vocab.onnx")}},
                    "the tokenizer has 300 ids, more than the model's 200 logits"},
        RefusalCase{"layers_differ_from_config",
                    {{"kv", {{"num_hidden_layers", 3}}}},
                    "the configuration names 3 layers, the model has 2"},
        RefusalCase{"head_size_differs_from_config",
                    {{"kv", {{"head_size", 64}}}},
                    "the configuration names 64 as head size, the model has 8"},
        RefusalCase{
            "other_cache_names", {{"io", {{"past_key", "past.%d.k"}}}}, "the model has no cache input \"past.0.k\""},
        RefusalCase{"model_not_onnx",
                    {{"model_file", (kTinyFolder / "config.json").string()}},
                    "Failed to load ONNX model " + (kTinyFolder / "config.json").string()},
        RefusalCase{"tokenizer_not_a_tokenizer",
                    {{"tokenizer_file", (kTinyFolder / "config.json").string()}},
                    "Failed to load tokenizer " + (kTinyFolder / "config.json").string() +
                        ": the tokenizer file has "
                        "no \"model\""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Unlike the suite above, these settings are refused by createLLM itself, which returns null.
TEST(OnnxEngineConfig, RefusesUnusableConfigurationsAtCreation) {
  struct Case {
    const char* key;
    nlohmann::json value;
    const char* message;
  };
  // Each case replaces one top-level key; "search" is assigned whole, so that case leaves only
  // top_p at 2.0 inside it.
  for (const Case& c : {Case{"context_length", "long", "config key \"context_length\" must be a whole number"},
                        Case{"max_new_tokens", 0, "config key \"max_new_tokens\" must be a whole number of at least 1"},
                        Case{"chat_template", "llama3", "config key \"chat_template\" must be \"chatml\" or \"none\""},
                        Case{"search", {{"top_p", 2.0}}, "config key \"top_p\" must be a number from 0 to 1"},
                        Case{"stop_token_ids", {"x"}, "config key \"stop_token_ids\" must be a token id"},
                        Case{"model_file", "/nonexistent/model.onnx", "no file /nonexistent/model.onnx"},
                        Case{"tokenizer_file", "/nonexistent/tokenizer.json", "no file /nonexistent/tokenizer.json"}}) {
    auto config = tiny_config();
    // operator[] assignment replaces the key's value outright rather than merging into it.
    config[c.key] = c.value;
    TinyModelFolder folder(config);
    ::testing::internal::CaptureStderr();
    // Capture already runs, because the refusal and its message happen inside createLLM.
    LlmPtr llm(MNN::Transformer::Llm::createLLM(folder.config_path().string()));
    const std::string error = ::testing::internal::GetCapturedStderr();
    // Streaming the key labels which iteration failed, since the loop shares one test name.
    EXPECT_FALSE(llm) << c.key;
    EXPECT_THAT(error, HasSubstr(c.message)) << c.key;
  }
}

// A non-empty `object` with `key` set to 100,000 lists one inside the other, as
// text: the JSON library would copy or write so deep a value recursively.
std::string with_deep_value(const nlohmann::json& object, const std::string& key) {
  // The dump of a non-empty object ends in '}', which pop_back drops so one more key can follow;
  // for example {"reuse_kv":true} becomes {"reuse_kv":true, "stop_token_ids": [[[…]]]}.
  std::string text = object.dump();
  text.pop_back();
  // 100,000 opening brackets and then as many closing ones make arrays nested 100,000 deep, far
  // past the 64 levels the messages name.
  return text + ", \"" + key + "\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}";
}

// The same depth limit is checked in three places: config.json at creation, a generation config
// named from it at creation, and set_config text after load.
TEST(OnnxEngineConfig, RefusesFilesAndSettingsNestedTooDeep) {
  {
    TinyModelFolder folder;
    // config.json is written as raw text, so the deep value reaches the engine without the test
    // building it as a JSON value.
    folder.write("config.json", with_deep_value(tiny_config(), "stop_token_ids"));
    ::testing::internal::CaptureStderr();
    LlmPtr llm(MNN::Transformer::Llm::createLLM(folder.config_path().string()));
    EXPECT_FALSE(llm);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("is nested deeper than 64 levels"));
  }
  {
    auto config = tiny_config();
    // The name is relative, and the file is written into the folder below, so it has to be found
    // beside config.json.
    config["generation_config_file"] = "generation_config.json";
    TinyModelFolder folder(config);
    folder.write("generation_config.json", with_deep_value({{"do_sample", false}}, "eos_token_id"));
    ::testing::internal::CaptureStderr();
    LlmPtr llm(MNN::Transformer::Llm::createLLM(folder.config_path().string()));
    EXPECT_FALSE(llm);
    // Here the message names the file, so a fault can be traced to generation_config.json and not
    // to config.json.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("generation_config.json is nested deeper than 64 levels"));
  }
  TinyModelFolder folder;
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  ::testing::internal::CaptureStderr();
  // A loaded engine refuses deep settings text the same way, with "the settings" in place of a
  // file name.
  EXPECT_FALSE(llm->set_config(with_deep_value({{"reuse_kv", true}}, "stop_token_ids")));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("the settings are nested deeper than 64 levels"));
}

// set_config merges its keys into the running settings: reuse_kv turns on here, and tmp_path is
// accepted beside it.
TEST(OnnxEngineConfig, SetConfigMergesSettingsAndRefusesBadText) {
  TinyModelFolder folder;
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  EXPECT_FALSE(llm->reuse_kv());
  EXPECT_TRUE(llm->set_config(R"({"tmp_path": "tmp", "reuse_kv": true})"));
  EXPECT_TRUE(llm->reuse_kv());
  ::testing::internal::CaptureStderr();
  // Malformed JSON and a value of the wrong type are both refused; the captured text is then
  // thrown away only to keep the test output quiet.
  EXPECT_FALSE(llm->set_config("{not json"));
  EXPECT_FALSE(llm->set_config(R"({"reuse_kv": "yes"})"));
  ::testing::internal::GetCapturedStderr();
  // A refused text must leave every setting as it was, so reuse_kv, switched on earlier, stays on.
  EXPECT_TRUE(llm->reuse_kv()) << "a refused text changes nothing";
  EXPECT_TRUE(llm->set_config(R"({"max_new_tokens": 1})"));
  // With max_new_tokens merged in as 1, the answer stops after its first piece, "Hello", in place
  // of "Hello world!".
  EXPECT_EQ(answer(*llm, "hi"), "Hello");
}

// The config has model_type and the common size keys but no model_file, so the engine has to find
// the model under onnx/ on its own.
TEST(OnnxEngineConfig, ReadsTheCommonExportFolder) {
  // config.json with model_type, onnx/ with several precisions (q4 preferred over the
  // unreadable fp32 file), generation_config.json for the stop ids.
  TinyModelFolder folder(nlohmann::json{{"model_type", "qwen2"},
                                        {"num_hidden_layers", 2},
                                        {"num_attention_heads", 4},
                                        {"num_key_value_heads", 2},
                                        {"hidden_size", 32},
                                        {"vocab_size", 300},
                                        {"max_position_embeddings", 256}});
  folder.copy_in(kTinyFolder / "model.onnx", "onnx/model_q4.onnx");
  // If this file were chosen, loading would fail, so the answer below shows the q4 file was taken.
  folder.write("onnx/model.onnx", "not a model");
  folder.copy_in(kTinyFolder / "tokenizer.json", "tokenizer.json");
  // 299 and 297 are the same stop ids the native tiny config uses, so the answer matches the
  // native layout's.
  folder.write("generation_config.json", R"({"eos_token_id": [299, 297], "do_sample": false})");
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  EXPECT_EQ(answer(*llm, "hi"), "Hello world!");
}

// Each file of an exported folder is read with every value's type checked: a
// wrong one fails naming its key, never by an exception.
TEST(OnnxEngineConfig, ExportFolderValuesOfTheWrongTypeNameTheirKey) {
  // The file the text goes to; config.json cases are merged into a valid config, and other files
  // are written beside it.
  struct Case {
    const char* file;
    const char* text;
    const char* message;
  };
  // The size keys every case starts from, so only the value under test is wrong.
  const nlohmann::json sizes = {{"num_hidden_layers", 2}, {"num_attention_heads", 4}, {"num_key_value_heads", 2},
                                {"hidden_size", 32},      {"vocab_size", 300},         {"max_position_embeddings", 256}};
  for (const Case& c : {
           Case{"config.json", R"({"model_type": 5})", "config key \"model_type\" must be a text"},
           Case{"config.json", R"({"model_type": ["qwen2"]})", "config key \"model_type\" must be a text"},
           Case{"config.json", R"({"model_type": "qwen2", "hidden_size": "32"})", "config key \"hidden_size\" must be"},
           Case{"config.json", R"({"model_type": "qwen2", "eos_token_id": {"a": 1}})", "config key \"eos_token_id\""},
           Case{"generation_config.json", R"({"do_sample": "no"})", "config key \"do_sample\" must be true or false"},
           Case{"generation_config.json", R"({"temperature": "hot"})", "config key \"temperature\" must be a number"},
           Case{"generation_config.json", R"({"eos_token_id": "2"})", "config key \"eos_token_id\""},
           Case{"generation_config.json", "[1]", "generation_config.json is not a JSON object"},
           Case{"genai_config.json", R"({"model": {"decoder": 3}})", "config key \"decoder\" must be an object"},
           Case{"genai_config.json", R"({"search": {"max_length": "64"}})", "config key \"max_length\" must be"},
           Case{"genai_config.json", R"({"model": {"vocab_size": 1.5}})", "config key \"vocab_size\" must be"},
       }) {
    // Merging a config.json case over the valid base can replace model_type with 5 or with an
    // array, which is the type fault under test.
    nlohmann::json config = sizes;
    config["model_type"] = "qwen2";
    if (std::string(c.file) == "config.json") config.merge_patch(nlohmann::json::parse(c.text));
    TinyModelFolder folder(config);
    folder.copy_in(kTinyFolder / "model.onnx", "onnx/model_q4.onnx");
    folder.copy_in(kTinyFolder / "tokenizer.json", "tokenizer.json");
    // Other files keep a valid config.json and model, so the only fault is in the file under test.
    if (std::string(c.file) != "config.json") folder.write(c.file, c.text);
    ::testing::internal::CaptureStderr();
    // Every wrong type is refused at creation, before any load.
    LlmPtr llm(MNN::Transformer::Llm::createLLM(folder.config_path().string()));
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(llm) << c.text;
    EXPECT_THAT(error, HasSubstr(c.message)) << c.file << " " << c.text;
  }
}

TEST(OnnxEngineConfig, CommonExportFolderWithoutAModelIsRefusedAtCreation) {
  // Only model_type is given, and no model file exists anywhere in the folder.
  TinyModelFolder folder(nlohmann::json{{"model_type", "qwen2"}});
  ::testing::internal::CaptureStderr();
  LlmPtr llm(MNN::Transformer::Llm::createLLM(folder.config_path().string()));
  EXPECT_FALSE(llm);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("no model file in"));
}

// response before load() must throw std::runtime_error, and afterwards the engine still reports
// itself stopped and keeps its context, so callers can catch the throw and go on reading it.
TEST(OnnxEngineConfig, ResponseBeforeLoadThrowsForTheBindingToCatch) {
  TinyModelFolder folder;
  LlmPtr llm(MNN::Transformer::Llm::createLLM(folder.config_path().string()));
  ASSERT_TRUE(llm);
  // With a count of 0, response produces no tokens itself; the other tests then step with
  // generate(1).
  EXPECT_THROW(llm->response("hi", nullptr, nullptr, 0), std::runtime_error);
  EXPECT_TRUE(llm->stoped());
  ASSERT_NE(llm->getContext(), nullptr);
}

}  // namespace
}  // namespace llm_engine::onnx::testing
