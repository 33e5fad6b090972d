/*
 * Expat callbacks drive a small state machine: a start tag empties the text buffer, character data
 * fills it, and an end tag hands it to OnEndElement. That method either remembers the text as the
 * current key or stores it in the field the key selects. Parse runs all of this before it returns.
 */
#include "core/exml.h"

#include <expat.h>

#include <climits>

ExML::ExML(std::string document) : document_(std::move(document)) {}

void ExML::StartElement(void* self, const char* name, const char**) {
  auto* reader = static_cast<ExML*>(self);
  reader->element_ = name;
  reader->characterData_.clear();
}

void ExML::EndElement(void* self, const char* name) {
  auto* reader = static_cast<ExML*>(self);
  reader->element_ = name;
  reader->OnEndElement(reader->element_);
}

// Expat may deliver one text in several pieces, so each is appended; assigning would keep only the
// last.
void ExML::Characters(void* self, const char* text, int length) {
  auto* reader = static_cast<ExML*>(self);
  // A hostile document cannot grow one text without bound beyond the document.
  if (length > 0) reader->characterData_.append(text, static_cast<std::size_t>(length));
}

// The key stays set after its value: a later value of the same element type before the next key
// overwrites the same field.
void ExML::OnEndElement(const std::string& element) {
  if (element == "key") {
    key_ = characterData_;
  } else if (element == "string") {
    if (key_ == "BuildID") {
      buildId_ = characterData_;
    } else if (key_ == "SerialNumber") {
      serialNumber_ = characterData_;
    } else if (key_ == "VisibleBuildID") {
      visibleBuildId_ = characterData_;
    } else if (key_ == "HexabusGUID") {
      hexabusGuid_ = characterData_;
    }
  } else if (element == "integer") {
    if (key_ == "FamilyID") {
      familyId_ = characterData_;
    } else if (key_ == "UpdaterFamilyID") {
      updaterFamilyId_ = characterData_;
    }
  }
}

bool ExML::Parse() {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  // The callbacks are static; this pointer is how they reach the reader.
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, &ExML::StartElement, &ExML::EndElement);
  XML_SetCharacterDataHandler(parser, &ExML::Characters);
  // One parse call over the whole document; its result is not consulted.
  const std::size_t size = document_.size() > INT_MAX ? INT_MAX : document_.size();
  XML_Parse(parser, document_.data(), static_cast<int>(size), 1);
  XML_ParserFree(parser);
  return true;
}
