// The template elements. Each class has one instance, owned by the element registry.
//
// Where an element tells its names apart itself it compares them exactly, with two exceptions for
// names that reach it through the case-insensitive registry but match none of its names exactly:
// the star, that and input elements compare their names letter case ignored, so «<THATSTAR/>» reads
// the that captures, «<That/>» the bot's last sentence and «<JustThat/>» the input history, as the
// registry already treats them alike. The case elements keep their exact names: an unknown spelling
// yields its packed contents unchanged.
//
// An element that consumes its own end tag (get, sr, random, condition) looks for the end tag
// spelled like its start tag, as ProcessContents does, so «<Random>...</Random>» ends where written.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "templates/UElementFactory.h"

// An index attribute that is not an integer; the reply is abandoned and the front end shows what().
class TConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The integer of an index attribute: leading spaces, an optional sign, then decimal digits or
// hexadecimal digits after "$", "0x" or "0X", and nothing after them; within the range of a 32-bit
// int. Anything else raises TConversionError «'text' is not a valid integer value».
int ConvertIndex(std::string_view text);

#define TIVONA_ELEMENT(Class)                                                          \
  class Class final : public TTemplateElement {                                        \
   public:                                                                             \
    void RegisterNames(TElementFactory& registry) override;                            \
    void Process(const TMatch& match, TXmlParser& scanner, std::string& out) override; \
  }

// Copies an unregistered tag verbatim, from its "<" to its ">"; consumes nothing.
TIVONA_ELEMENT(TDefaultElement);

// star, thatstar, topicstar: the trimmed capture "index" (default 1) of the input, that or topic.
TIVONA_ELEMENT(TxStarElement);
// get: the variable "name", or the evaluated contents when it is empty.
TIVONA_ELEMENT(TGetElement);
// set: stores the packed, trimmed contents in the variable "name" and yields them; contents that
// lost a piece to a bound of the reply leave the variable as it was.
TIVONA_ELEMENT(TSetElement);
// bot: the bot property "name".
TIVONA_ELEMENT(TBotElement);
// think: evaluates the contents for their effects and yields nothing.
TIVONA_ELEMENT(TThinkElement);
// srai: the reply to the evaluated contents (input capture 1 when they are empty).
TIVONA_ELEMENT(TSraiElement);
// sr: the reply to input capture 1.
TIVONA_ELEMENT(TSrElement);
// random: one "li" item chosen uniformly and evaluated. Registering it seeds the generator once.
TIVONA_ELEMENT(TRandomElement);
// condition: the contents or one "li" item, chosen by variable values. A "value" without a "name"
// is a test that cannot hold: it yields nothing and its contents are passed over unevaluated.
TIVONA_ELEMENT(TConditionElement);
// uppercase, lowercase, formal, sentence: the packed contents with letter case changed.
TIVONA_ELEMENT(TCaseElement);
// br: one space.
TIVONA_ELEMENT(TBrElement);

// that, justbeforethat, botsaid: the bot's last (or last but one) sentence; empty with attributes.
TIVONA_ELEMENT(TThatElement);
// input, justthat, beforethat: the user's line of this turn or an earlier one.
TIVONA_ELEMENT(TInputElement);
// version, getversion: "Quorvel v1.3".
TIVONA_ELEMENT(TVersionElement);
// id, get_ip: "0".
TIVONA_ELEMENT(TidElement);
// size, getsize: the number of categories in the pattern index.
TIVONA_ELEMENT(TSizeElement);
// date: the current local time of day in the user's long time format; with a "format" attribute the
// local date and time formatted by it (strftime conversions) in the user's locale.
TIVONA_ELEMENT(TDateElement);
// gossip: the evaluated contents, also appended as a line to "gossip.log".
TIVONA_ELEMENT(TGossipElement);
// person, person2, gender: input capture 1 for the empty tag; the contents are left in place.
TIVONA_ELEMENT(TSubstElement);
// javascript: the "alt" text; the script is passed over and never run.
TIVONA_ELEMENT(TJScriptElement);
// system: the "alt" text, or the contents in place when it is empty; no command is ever run.
TIVONA_ELEMENT(TSystemElement);
// forget: yields nothing and removes every variable.
TIVONA_ELEMENT(TforgetElement);
// learn: loads the knowledge files of the evaluated contents as a mask and yields the mask; a mask
// that lost a piece to a bound of the reply loads nothing.
TIVONA_ELEMENT(TLearnElement);

#undef TIVONA_ELEMENT
