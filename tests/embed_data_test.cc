// The build embeds data files byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "embedded/embed_sample.h"

namespace {

// Reads the sample file from disk in binary mode and compares it with the embedded array, then
// checks the zero byte behind the data and the start of the text view.
TEST(EmbedData, BytesMatchTheFile) {
  std::ifstream in(ZL58_EMBED_SAMPLE_PATH, std::ios::binary);
  ASSERT_TRUE(in) << ZL58_EMBED_SAMPLE_PATH;
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto data = embedded::embed_sample();
  // Asserted first, because std::equal knows only the first range's end and would read past a
  // shorter file.
  ASSERT_EQ(data.size(), file.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin()));
  EXPECT_EQ(embedded::embed_sample_bytes[data.size()], 0) << "text data must end in a zero byte";
  EXPECT_EQ(embedded::embed_sample_text().substr(0, 8), "embedded");
}

}  // namespace
