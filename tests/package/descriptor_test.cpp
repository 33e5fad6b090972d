/*
 * The tests follow a firmware descriptor from plist text to the name of a firmware resource.
 * UpdaterPlistParser turns the text into a linked list of CFirmwareInfo records, which the caller
 * takes over and frees. CFirmwarePackages loads such records, selects one by updater family and
 * builds the resource name from its family and build number. Loading must come before selecting,
 * and selecting before naming. Some tests run the parser alone on odd, broken and oversized
 * documents, others the whole path.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "package/firmware_info.h"
#include "package/firmware_packages.h"
#include "package/xml_parser.h"
#include "resources/program_resources.h"

namespace {

// The pointers are borrowed and hold only as long as the list does. A null head gives an empty
// vector.
std::vector<const CFirmwareInfo*> List(const CFirmwareInfo* head) {
  std::vector<const CFirmwareInfo*> out;
  for (; head != nullptr; head = head->next) out.push_back(head);
  return out;
}

// Extra elements go in after updaterFamily but inside the same dict, so they are still part of the
// record when that dict closes.
std::string Entry(const std::string& family, const std::string& extra = "") {
  return "<key>" + family + "</key><dict><key>buildID</key><integer>18186240</integer>"
         "<key>updaterFamily</key><integer>" + family + "</integer>" + extra +
         "<key>bundleType</key><string>WEB</string></dict>";
}

TEST(Descriptor, TheShippedOneGivesTwoRecords) {
  InstallProgramResources();
  CStConfigInfo config;
  CFirmwarePackages packages(&config);
  ASSERT_TRUE(packages.LoadPackageDescriptor());
  const auto records = List(packages.Records());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->updaterFamily, 128);
  EXPECT_EQ(records[1]->updaterFamily, 129);
  for (const CFirmwareInfo* r : records) {
    EXPECT_EQ(r->buildID, 18186240);
    EXPECT_EQ(r->visibleBuildID, 18186240);
    // Both records carry family 128; updaterFamily is what tells them apart and what the selection
    // goes by.
    EXPECT_EQ(r->family, 128);
    EXPECT_EQ(r->bundleType, "WEB");
    EXPECT_EQ(r->defaultColor, "");
    EXPECT_FALSE(r->displayInAbout);
    EXPECT_EQ(r->aboutBoxOrdering, -1);
    // With -1 a record points to no other, and the name below is built from its own numbers.
    EXPECT_EQ(r->identicalToUpdaterFamily, -1);
  }
  EXPECT_EQ(packages.SelectFirmwareFamily(129), 0);
  EXPECT_EQ(packages.Selected()->updaterFamily, 129);
  EXPECT_EQ(packages.SelectFirmwareFamily(130), kEFail);
  EXPECT_EQ(packages.Selected()->updaterFamily, 129);  // kept
  // The build number 18186240 is 0x01158000, which reads as 1.1.5.
  EXPECT_EQ(packages.BuildFirmwareResourceName(), "IDR_FIRMWARE-129.1.1.5");
}

TEST(Descriptor, ValuesAndStructure) {
  struct Case {
    const char* what;
    std::string document;
    std::vector<std::int32_t> families;  // in list order
    // Compared with the last record of the list. Each new record goes to the front, so the last
    // one is the first in the document.
    std::int32_t firstBuild;
  };
  // A record is made when a dict closes and updaterFamily has been seen. A nested dict closing
  // earlier makes nothing, and buildID 5 is kept for the outer one. A nested dict closing later
  // makes the record at once, so a buildID that follows comes too late and stays 0.
  const Case cases[] = {
      {"white space between elements", "<plist>\n <dict>\n  <key>updaterFamily</key>\n  <integer>129</integer>\n </dict>\n</plist>",
       {129}, 0},
      {"a blank before the number", "<dict><key>updaterFamily</key><integer> 42</integer></dict>", {42}, 0},
      {"not a number", "<dict><key>updaterFamily</key><integer>abc</integer></dict>", {0}, 0},
      {"no buildID", "<dict><key>updaterFamily</key><integer>7</integer></dict>", {7}, 0},
      {"no updaterFamily: nothing", "<dict><key>buildID</key><integer>1</integer></dict>", {}, 0},
      {"document order reversed", "<dict>" + Entry("129") + Entry("128") + "</dict>", {128, 129}, 18186240},
      {"breaks off after the first entry", "<plist><dict>" + Entry("129") + "<key>128</key><dict><key>build", {129},
       18186240},
      {"a nested dict closing before updaterFamily",
       "<dict><key>buildID</key><integer>5</integer><key>x</key><dict></dict>"
       "<key>updaterFamily</key><integer>9</integer></dict>",
       {9}, 5},
      {"a nested dict closing after updaterFamily",
       "<dict><key>updaterFamily</key><integer>9</integer><key>x</key><dict></dict>"
       "<key>buildID</key><integer>5</integer></dict>",
       {9}, 0},
      {"garbage", "\x01\x02<<<>>>", {}, 0},
  };
  for (const Case& c : cases) {
    UpdaterPlistParser parser(c.document);
    // Parse returns true even for garbage or text that breaks off; what was complete by then is
    // found in the records.
    EXPECT_TRUE(parser.Parse()) << c.what;
    std::unique_ptr<CFirmwareInfo> head(parser.TakeRecords());
    const auto records = List(head.get());
    ASSERT_EQ(records.size(), c.families.size()) << c.what;
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]->updaterFamily, c.families[i]) << c.what;
    if (!records.empty()) {
      EXPECT_EQ(records.back()->buildID, c.firstBuild) << c.what;
    }
  }
}

TEST(Descriptor, HostileDocuments) {
  // Deep nesting, a very long list, entities that expand beyond reason.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<dict>";
  deep += "<key>updaterFamily</key><integer>1</integer>";
  for (int i = 0; i < 100000; ++i) deep += "</dict>";
  UpdaterPlistParser nested(deep);
  EXPECT_TRUE(nested.Parse());
  std::unique_ptr<CFirmwareInfo> one(nested.TakeRecords());
  // The innermost dict makes the record when it closes; the 99999 closing tags after it add no
  // more.
  EXPECT_EQ(List(one.get()).size(), 1u);

  std::string many = "<plist>";
  for (int i = 0; i < 200000; ++i) many += "<dict><key>updaterFamily</key><integer>1</integer></dict>";
  UpdaterPlistParser longList(many + "</plist>");
  longList.Parse();
  delete longList.TakeRecords();  // two hundred thousand records, freed without recursion

  // Eight levels of ten references each over a 20-character text would grow to 20 * 10^8, two
  // thousand million characters. The family comes after the expanding string, so a record could
  // appear only if the parser got past it.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
      "<dict><key>bundleType</key><string>&i;</string><key>updaterFamily</key><integer>1</integer></dict>";
  UpdaterPlistParser bomb(laughs);
  EXPECT_TRUE(bomb.Parse());
  std::unique_ptr<CFirmwareInfo> none(bomb.TakeRecords());
  EXPECT_TRUE(List(none.get()).empty());  // expat stops it before it grows
}

TEST(BuildVersion, Texts) {
  struct Case {
    std::uint32_t id;
    const char* text;
  };
  // The top byte is read as two decimal digits, so 0x12 gives 12. The next two half-bytes are the
  // second and third numbers, printed in decimal even above 9; a third number of zero is dropped.
  // Then 0x20, 0x40 and 0x60 give d, a and b with the last byte as their number, and 0x80 gives fc
  // only when that byte is not zero.
  const Case cases[] = {{0x01158000, "1.1.5"}, {0x12308000, "12.3"}, {0x02106003, "2.1b3"}, {0x01008002, "1.0fc2"},
                        {0x01002001, "1.0d1"}, {0x01004007, "1.0a7"}, {0x00000000, "0.0"}, {0x99FF8000, "99.15.15"}};
  for (const Case& c : cases) EXPECT_EQ(FormatBuildVersion(static_cast<std::int32_t>(c.id)), c.text) << std::hex << c.id;
}

TEST(ResourceNames, IdenticalFamiliesAndUpperCaseNames) {
  CStConfigInfo config;
  CFirmwarePackages packages(&config);
  // Record 128 refers to 129, whose build number is written in decimal as the plist needs it.
  // Selecting 128 must therefore yield 129 and 2.1b3 in the name.
  packages.LoadDescriptorText("<dict>" + Entry("128", "<key>identicalToUpdaterFamily</key><integer>129</integer>") +
                              "<key>129</key><dict><key>buildID</key><integer>" + std::to_string(0x02106003) +
                              "</integer><key>updaterFamily</key><integer>129</integer></dict></dict>");
  ASSERT_EQ(packages.SelectFirmwareFamily(128), 0);
  EXPECT_EQ(packages.BuildFirmwareResourceName(), "IDR_FIRMWARE-129.2.1b3");  // the other record's numbers

  // A resource stored only under the upper-case name is found.
  const std::string bundle = std::string("KRESBNDL") + std::string("\x01\x00\x00\x00", 4) + std::string("\x04\x00", 2) +
                             "FIRM" + std::string("\x16\x00", 2) + "IDR_FIRMWARE-129.2.1B3" +
                             std::string("\x03\x00\x00\x00", 4) + "zip";
  ASSERT_TRUE(plat::SetModuleResources(nullptr, bundle.data(), bundle.size()));
  plat::HRSRC found = packages.FindFirmwareResource();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(plat::SizeofResource(nullptr, found), 3u);
  // The resources are shared by the whole process, so the program's own are put back for the tests
  // that follow.
  InstallProgramResources();
  EXPECT_FALSE(plat::SetModuleResources(nullptr, bundle.data(), bundle.size() - 1));  // cut short
}

}  // namespace
