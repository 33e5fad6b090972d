// The reader of a player's identity property list (an XML property list of
// <key> elements each followed by a <string> or <integer> value), over expat.
#pragma once

#include <string>

class ExML {
 public:
  explicit ExML(std::string document);
  virtual ~ExML() = default;

  // Runs the parser over the whole document; false only when no parser could
  // be created. A malformed document leaves what was read up to the fault.
  bool Parse();

  const std::string& FamilyId() const { return familyId_; }
  const std::string& UpdaterFamilyId() const { return updaterFamilyId_; }
  const std::string& SerialNumber() const { return serialNumber_; }
  const std::string& VisibleBuildId() const { return visibleBuildId_; }
  const std::string& BuildId() const { return buildId_; }
  const std::string& HexabusGuid() const { return hexabusGuid_; }

 protected:
  // Called at the end of every element with its name; the character data
  // since the last element start is in CharacterData().
  virtual void OnEndElement(const std::string& element);
  const std::string& CharacterData() const { return characterData_; }
  const std::string& CurrentKey() const { return key_; }
  // The identity keeps its serial number in this reader's field.
  std::string serialNumber_;

 private:
  static void StartElement(void* self, const char* name, const char** attributes);
  static void EndElement(void* self, const char* name);
  static void Characters(void* self, const char* text, int length);

  std::string document_;
  std::string element_;
  std::string characterData_;
  std::string key_;
  std::string familyId_;
  std::string updaterFamilyId_;
  std::string visibleBuildId_;
  std::string buildId_;
  std::string hexabusGuid_;
};
