/*
 * Checks the embedded placeholder image by its PNG header and trailer, then its copy on disk over
 * a new file, a longer file, a link and a missing folder.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "files/files.h"
#include "testutil/testutil.h"

namespace quorvel::assets {
namespace {

// Each step moves the earlier bytes up by eight bits: 00 00 01 0A gives 266. The cast keeps bytes
// from 0x80 up from being sign-extended.
uint32_t BigEndian(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(AssetsTest, PlaceholderCoverIsASquareRGBAPNG) {
  auto png = Image().ReadFile(kPlaceholderCoverName);
  ASSERT_TRUE(png);
  // The signature (8) and the IHDR chunk (4 + 4 + 13 + 4) take 33 bytes, so the offsets below are
  // in range.
  ASSERT_GT(png->size(), 33u);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(BigEndian(*png, 16), 266u);
  EXPECT_EQ(BigEndian(*png, 20), 266u);
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[25], 6);  // RGBA
  EXPECT_EQ(png->substr(png->size() - 8, 4), "IEND");

  auto missing = Image().ReadFile("images/none.png");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), files::ErrNotExist));
}

TEST(AssetsTest, CopyToolPlaceholderCover) {
  testutil::TempDir dir;
  std::string png(Image().ReadFile(kPlaceholderCoverName).value());
  ASSERT_TRUE(CopyToolPlaceholderCover(dir / "cover.jpg"));
  EXPECT_EQ(testutil::ReadFile(dir / "cover.jpg"), png);

  // An existing file is emptied first.
  testutil::WriteFile(dir / "big", std::string(png.size() * 2, 'x'));
  // The old content is twice as long, so any bytes left over would show in the comparison.
  ASSERT_TRUE(CopyToolPlaceholderCover(dir / "big"));
  EXPECT_EQ(testutil::ReadFile(dir / "big"), png);

  // A link is not written through.
  testutil::WriteFile(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  EXPECT_FALSE(CopyToolPlaceholderCover(dir / "link"));
  EXPECT_EQ(testutil::ReadFile(dir / "target"), "keep");

  EXPECT_FALSE(CopyToolPlaceholderCover(dir / "no/such/folder.png"));
}

}  // namespace
}  // namespace quorvel::assets
