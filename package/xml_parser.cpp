/*
 * Feeds a document held in memory through expat and turns the key and value pairs of a property
 * list into a linked list of CFirmwareInfo records. Parse drives it: expat calls the static Start,
 * End and Characters functions, which recover the object from the user-data pointer, gather text
 * and call the virtual hooks. UpdaterPlistParser overrides the end hook, where it remembers the
 * latest key, files the values it knows and builds a record when a dict closes. TakeRecords is
 * called after Parse to collect the list.
 */
#include "package/xml_parser.h"

#include <expat.h>

#include <climits>

#include "package/firmware_info.h"

XmlParser::XmlParser(std::string document) : document_(std::move(document)) {}

void XmlParser::OnStartElement(const std::string&, const char**) {}

void XmlParser::OnEndElement(const std::string&) {}

void XmlParser::Start(void* self, const char* name, const char** attributes) {
  auto* parser = static_cast<XmlParser*>(self);
  parser->element_ = name;
  parser->characterData_.clear();
  parser->OnStartElement(parser->element_, attributes);
}

void XmlParser::End(void* self, const char* name) {
  auto* parser = static_cast<XmlParser*>(self);
  // A child has overwritten element_ by the time its parent closes, so the name is set again; the
  // text is cleared only after the hook has read it.
  parser->element_ = name;
  parser->OnEndElement(parser->element_);
  parser->characterData_.clear();
}

void XmlParser::Characters(void* self, const char* text, int length) {
  // Expat may deliver one run of text in pieces, so they are appended: "28" then "53" becomes
  // "2853".
  if (length > 0) static_cast<XmlParser*>(self)->characterData_.append(text, static_cast<std::size_t>(length));
}

bool XmlParser::Parse() {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, &XmlParser::Start, &XmlParser::End);
  XML_SetCharacterDataHandler(parser, &XmlParser::Characters);
  // One call over the whole document; its result is not consulted. (Expat
  // stops a document whose entities expand beyond reason.)
  const std::size_t size = document_.size() > INT_MAX ? INT_MAX : document_.size();
  XML_Parse(parser, document_.data(), static_cast<int>(size), 1);
  XML_ParserFree(parser);
  return true;
}

UpdaterPlistParser::~UpdaterPlistParser() { delete head_; }

CFirmwareInfo* UpdaterPlistParser::TakeRecords() {
  CFirmwareInfo* head = head_;
  // Forgetting the list keeps the destructor from deleting records the caller now owns.
  head_ = nullptr;
  return head;
}

void UpdaterPlistParser::OnEndElement(const std::string& name) {
  const std::string& element = CurrentElement();
  const std::string& text = CharacterData();
  if (element == "key") {
    key_ = text;
  } else if (element == "string") {
    if (key_ == "defaultColor") {
      defaultColor_ = text;
    } else if (key_ == "bundleType") {
      bundleType_ = text;
    }
  } else if (element != "integer") {
    if (element == "true" && key_ == "displayInAbout") displayInAbout_ = true;
    if (element == "false" && key_ == "displayInAbout") displayInAbout_ = false;
  } else {
    if (key_ == "buildID") buildId_ = text;
    if (key_ == "VisibleBuildID") visibleBuildId_ = text;
    if (key_ == "KivoFamily") {
      kivoFamily_ = text;
    } else if (key_ == "updaterFamily") {
      updaterFamily_ = text;
    } else if (key_ == "aboutBoxOrdering") {
      aboutBoxOrdering_ = text;
    } else if (key_ == "identicalToUpdaterFamily") {
      identicalTo_ = text;
    }
  }
  // A dict that has gathered no updaterFamily, such as one that merely encloses the entries, makes
  // no record.
  if (name != "dict" || updaterFamily_.empty()) return;
  auto* record = new CFirmwareInfo;
  record->buildID = DescriptorInteger(buildId_);
  record->visibleBuildID = DescriptorInteger(visibleBuildId_);
  record->family = DescriptorInteger(kivoFamily_);
  record->updaterFamily = DescriptorInteger(updaterFamily_);
  // Values stay text until here so that an absent one (empty) can be told apart and stored as -1.
  record->aboutBoxOrdering = aboutBoxOrdering_.empty() ? -1 : DescriptorInteger(aboutBoxOrdering_);
  record->identicalToUpdaterFamily = identicalTo_.empty() ? -1 : DescriptorInteger(identicalTo_);
  record->defaultColor = defaultColor_;
  record->bundleType = bundleType_;
  record->displayInAbout = displayInAbout_;
  record->next = head_;
  head_ = record;
  // Reset for the next entry, so that a key it lacks does not inherit this one's value.
  kivoFamily_.clear();
  updaterFamily_.clear();
  visibleBuildId_.clear();
  buildId_.clear();
  aboutBoxOrdering_.clear();
  identicalTo_.clear();
  defaultColor_.clear();
  bundleType_.clear();
  displayInAbout_ = true;
}
