// Each decoder step of tokenizer.json, read from its JSON form and run on
// token texts as a model's ids would give them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "text/tokenizer/decoder.hpp"
#include "text/tokenizer/decoder_steps.hpp"

namespace talvex::tokenizer {
namespace {

// Each decoder step is built from its JSON form by decoder_from_json and run once on a whole list
// of token texts, and the joined result must equal the expected string. A second table feeds JSON
// that must be refused and compares the error text in full. cleanup_spacing is also checked on its
// own. Every case carries a name that becomes its test name through the lambda given to each
// instantiation, so names must stay unique and usable as gtest names.
struct DecoderCase {
  const char* name;
  const char* decoder;
  std::vector<std::string> tokens;
  std::string expected;
};

// Chains four steps as a SentencePiece tokenizer would: Replace turns every "▁" into a blank,
// ByteFallback turns byte tokens into characters, Fuse joins the list and Strip drops one leading
// blank. Traced on the sentencepiece_sequence case, the text after Fuse is " Café ok", and Strip
// leaves "Café ok". The cases keep only c_str() pointers into this string, so it has to outlive
// them.
const std::string kSentencepiece = R"({"type": "Sequence", "decoders": [
    {"type": "Replace", "pattern": {"String": "▁"}, "content": " "},
    {"type": "ByteFallback"}, {"type": "Fuse"},
    {"type": "Strip", "content": " ", "start": 1, "stop": 0}]})";

// Parameterised over DecoderCase; the instantiation below makes one test per case.
class DecoderTable : public testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderTable, DecodesTokens) {
  const DecoderCase& c = GetParam();
  // The result converts to false on a bad description and then holds a message; on success it
  // holds a pointer to the decoder, hence the (*decoder)-> call.
  auto decoder = decoder_from_json(nlohmann::json::parse(c.decoder));
  ASSERT_TRUE(decoder) << decoder.error();
  // The whole token list goes in at once because steps such as Fuse, Strip and ByteFallback look
  // across token boundaries; decoding can itself fail, so its result is checked before comparing.
  auto text = (*decoder)->decode(c.tokens);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, c.expected);
}

// Worked cases: Metaspace with "always" or "first", or with add_prefix_space true, drops the blank
// that the leading "▁" becomes, while "never" or false keep it. ByteFallback reads "<0xNN>" with
// either case of hex and spells the bytes as UTF-8: E2 82 AC gives "€", the cut run E2 82 gives
// one replacement character (EF BF BD), and each ill-formed part of a run gets its own. Text that
// only looks like a byte token stays as it is. Strip counts characters, not bytes, so one
// three-byte "▁" goes at once.
INSTANTIATE_TEST_SUITE_P(
    Steps, DecoderTable,
    testing::Values(
        DecoderCase{"metaspace_always",
                    R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always"})",
                    {"▁Hello", ",", "▁wor", "ld"},
                    "Hello, world"},
        DecoderCase{"metaspace_first",
                    R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "first"})",
                    {"▁Hi", "▁there"},
                    "Hi there"},
        DecoderCase{"metaspace_never_keeps_leading_blank",
                    R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "never"})",
                    {"▁Hi", "▁there"},
                    " Hi there"},
        DecoderCase{"metaspace_add_prefix_space_true",
                    R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true})",
                    {"▁Hi", "▁there"},
                    "Hi there"},
        DecoderCase{"metaspace_add_prefix_space_false",
                    R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": false})",
                    {"▁Hi", "▁there"},
                    " Hi there"},
        DecoderCase{"metaspace_defaults_to_prefix", R"({"type": "Metaspace"})", {"▁a", "▁b"}, "a b"},
        DecoderCase{"metaspace_other_replacement", R"({"type": "Metaspace", "replacement": "_"})", {"_a", "_b"}, "a b"},
        DecoderCase{"replace_string",
                    R"({"type": "Replace", "pattern": {"String": "▁"}, "content": " "})",
                    {"▁a▁b", "c"},
                    " a bc"},
        DecoderCase{"replace_regex",
                    R"({"type": "Replace", "pattern": {"Regex": "\\s{2,}"}, "content": " "})",
                    {"a   b", "c  "},
                    "a bc "},
        DecoderCase{"replace_regex_unicode_class",
                    R"({"type": "Replace", "pattern": {"Regex": "\\p{Greek}+"}, "content": "G"})",
                    {"xαβy", "γ"},
                    "xGyG"},
        DecoderCase{"byte_fallback_spells_utf8",
                    R"({"type": "ByteFallback"})",
                    {"a", "<0xE2>", "<0x82>", "<0xAC>", "b"},
                    "a€b"},
        DecoderCase{"byte_fallback_lower_case_hex", R"({"type": "ByteFallback"})", {"<0xc3>", "<0xa9>"}, "é"},
        DecoderCase{
            "byte_fallback_incomplete_run", R"({"type": "ByteFallback"})", {"<0xE2>", "<0x82>", "x"}, "\xEF\xBF\xBDx"},
        DecoderCase{"byte_fallback_keeps_the_whole_characters_of_a_cut_run",
                    R"({"type": "ByteFallback"})",
                    {"<0xE5>", "<0xA5>", "<0xBD>", "<0xE4>", "<0xBD>"},
                    "好\xEF\xBF\xBD"},
        DecoderCase{"byte_fallback_one_replacement_per_ill_formed_part",
                    R"({"type": "ByteFallback"})",
                    {"<0x41>", "<0xFF>", "<0xC0>", "<0xAF>", "<0xE4>", "<0xBD>", "<0xA0>", "<0xED>", "<0xA0>", "z"},
                    "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD你\xEF\xBF\xBD\xEF\xBF\xBDz"},
        DecoderCase{
            "byte_fallback_not_a_byte_token", R"({"type": "ByteFallback"})", {"<0xZZ>", "<0x41"}, "<0xZZ><0x41"},
        DecoderCase{"fuse", R"({"type": "Fuse"})", {"a", "b", "c"}, "abc"},
        DecoderCase{"strip_start_and_stop",
                    R"({"type": "Strip", "content": "x", "start": 2, "stop": 1})",
                    {"xxxaxx", "xb"},
                    "xaxb"},
        DecoderCase{
            "strip_multibyte_char", R"({"type": "Strip", "content": "▁", "start": 1, "stop": 0})", {"▁▁a"}, "▁a"},
        DecoderCase{"word_piece_prefix_and_cleanup",
                    R"({"type": "WordPiece", "prefix": "##", "cleanup": true})",
                    {"un", "##believ", "##able", "!", "it", "'s", "do", "not"},
                    "unbelievable! it's do not"},
        DecoderCase{"word_piece_cleanup_inside_token", R"({"type": "WordPiece"})", {"I", "do not"}, "I don't"},
        DecoderCase{"word_piece_no_cleanup",
                    R"({"type": "WordPiece", "prefix": "##", "cleanup": false})",
                    {"##a", "b", "."},
                    "##a b ."},
        DecoderCase{"byte_level_words", R"({"type": "ByteLevel"})", {"Hello", "Ġworld", "Ċ"}, "Hello world\n"},
        DecoderCase{"byte_level_multibyte", R"({"type": "ByteLevel"})", {"Ã©", "tÃ"}, "ét\xEF\xBF\xBD"},
        DecoderCase{"byte_level_foreign_token_kept", R"({"type": "ByteLevel"})", {"Ġa", "日本"}, " a日本"},
        DecoderCase{"ctc_collapses_and_spaces",
                    R"({"type": "CTC", "pad_token": "<pad>", "word_delimiter_token": "|", "cleanup": true})",
                    {"h", "h", "<pad>", "i", "|", "|", "y", "o", "u", "|", "!"},
                    "hi you !"},
        DecoderCase{"ctc_cleanup_joins_punctuation", R"({"type": "CTC"})", {"a", " ", "."}, "a."},
        DecoderCase{"ctc_cleanup_trims_delimiters_at_the_edges", R"({"type": "CTC"})", {"|", "A", "|"}, "A"},
        DecoderCase{"ctc_without_cleanup_keeps_the_delimiter",
                    R"({"type": "CTC", "cleanup": false})",
                    {"A", "A", "|", "<pad>", "A", " ", "."},
                    "A|A ."},
        DecoderCase{"sentencepiece_sequence", kSentencepiece.c_str(), {"▁Caf", "<0xC3>", "<0xA9>", "▁ok"}, "Café ok"},
        DecoderCase{"empty_token_list", kSentencepiece.c_str(), {}, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// cleanup_spacing removes the blank before . ? ! and , and the blanks on both sides of a lone
// apostrophe, and joins 'm, 're, 've, 's and n't to the word before; "it 's n't" shows the joins
// stack into "it'sn't".
TEST(CleanupSpacing, JoinsPunctuationAndContractions) {
  EXPECT_EQ(cleanup_spacing("a . b ? c ! d , e ' f"), "a. b? c! d, e'f");
  EXPECT_EQ(cleanup_spacing("I 'm sure they 're sure we 've it 's n't"), "I'm sure they're sure we've it'sn't");
}

// One decoder description that must be refused, with the exact error text expected.
struct RejectCase {
  const char* name;
  const char* decoder;
  std::string message;
};

class DecoderRejectTable : public testing::TestWithParam<RejectCase> {};

TEST_P(DecoderRejectTable, FailsNamingTheProblem) {
  const RejectCase& c = GetParam();
  // Every description here is valid JSON, so the refusal has to come from decoder_from_json, not
  // from the parser.
  auto decoder = decoder_from_json(nlohmann::json::parse(c.decoder));
  ASSERT_FALSE(decoder);
  EXPECT_EQ(decoder.error(), c.message);
}

// A Sequence reports an unknown inner type by that type's own name; Strip's content must be
// exactly one character (the three-byte "▁" passes in the table above), and start must be a
// non-negative whole number.
INSTANTIATE_TEST_SUITE_P(
    Errors, DecoderRejectTable,
    testing::Values(RejectCase{"unsupported_type", R"({"type": "BPEDecoder", "suffix": "</w>"})",
                               "unsupported decoder type \"BPEDecoder\""},
                    RejectCase{"unsupported_inside_sequence", R"({"type": "Sequence", "decoders": [{"type": "Fuse"},
                   {"type": "Wordish"}]})",
                               "unsupported decoder type \"Wordish\""},
                    RejectCase{"no_type", R"({"replacement": "▁"})", "decoder has no \"type\" string"},
                    RejectCase{"unsupported_pattern", R"({"type": "Replace", "pattern": {"Glob": "*"}, "content": ""})",
                               "unsupported pattern type \"Glob\""},
                    RejectCase{"bad_regex", R"({"type": "Replace", "pattern": {"Regex": "(a"}, "content": ""})",
                               "decoder Replace pattern: invalid regular expression \"(a\": end pattern with unmatched "
                               "parenthesis"},
                    RejectCase{"unsupported_prepend_scheme", R"({"type": "Metaspace", "prepend_scheme": "sometimes"})",
                               "unsupported Metaspace prepend_scheme \"sometimes\""},
                    RejectCase{"strip_content_not_one_char",
                               R"({"type": "Strip", "content": "ab", "start": 1, "stop": 0})",
                               "decoder Strip field \"content\" must be one character"},
                    RejectCase{"strip_negative_count", R"({"type": "Strip", "content": " ", "start": -1, "stop": 0})",
                               "decoder Strip field \"start\" must be a non-negative whole number"},
                    RejectCase{"sequence_without_list", R"({"type": "Sequence"})",
                               "decoder Sequence field \"decoders\" must be a list"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace talvex::tokenizer
