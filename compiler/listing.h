// The compiler listing (".tll": every source line with the code address where its code
// begins, the messages and the summary) and the assembler listing (".tla": the final code
// instruction by instruction, optionally interlisted with the sources, the data segment and
// the signal stubs), with the small text helpers they share.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tlc {

// A compiler listing is being written.
bool ListingOpen();

// With Settings.Listing: opens OutputBase + ".tll" (Fatal 8 with the file and the reason when
// it cannot be made) and writes its header. The file appears under its name only when the
// outputs are put in place (PlaceOutputs).
void InitListing();
// Closes the compiler listing. After a complete compilation it is made ready and held for
// PlaceOutputs (a failed write is Fatal 8); after a compilation that stopped it is dropped,
// so that the old listing stays as it was.
void DoneListing(bool Stopped = false);
// A source line was read with the code ending at Addr: the slot of its code address, which
// follows the code's moves until FixListingAddresses. Written into the listing's line when the
// listing ends.
uint32_t ListingLineStarts(uint32_t Addr);
// Writes a source line to the compiler listing: its number, the address of its slot, the text.
void ListSourceLine(uint32_t Line, uint32_t Slot, std::string_view Text);
// The listed addresses stay as they are from here on (the optimiser rewrites the code in its
// own way; the listing's head says that its addresses are those before it).
void FixListingAddresses();
// printf-style output to the compiler listing; nothing without one.
void ListPrintf(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// With Settings.AsmListing: writes OutputBase + ".tla" from the relocated code and data, and
// holds it for PlaceOutputs (a failed write is Fatal 8).
void WriteAsmListing();
// One instruction at a code address as listing text (without address and mark).
std::string DisAss(uint32_t Addr);

// The five header lines of both listings, each ending with a line feed.
std::string ListingHeader(const std::string& Title);
// The current local time as "%c" gives it (the driver runs the compiler in UTC).
std::string ListingTime();
// Text centred in Width columns, padded with Fill on both sides (the odd one to the right);
// a longer text is cut at Width.
std::string CentreText(const std::string& Text, char Fill, size_t Width);
// The part of a path after its last "/" or "\".
std::string FileBaseName(const std::string& Path);
// Each character of Src found in From becomes the character at the same place in To, or is
// dropped when To is shorter.
std::string StrTranslate(const std::string& Src, const std::string& From, const std::string& To);

// A text file read by lines: the line starts are indexed when it is opened, so that any line
// can be fetched directly.
class TextFileStream {
 public:
  static constexpr unsigned MODE_KEEP_CTRL = 0, MODE_REPLACE_CTRL = 1, MODE_DROP_CTRL = 2, MODE_CTRL_MASK = 3,
                            MODE_EXPAND_TABS = 4;
  // Opens and indexes the file; Ok() tells whether that worked.
  explicit TextFileStream(const std::string& Name);
  bool Ok() const { return Good; }
  uint32_t LineCount() const { return static_cast<uint32_t>(Starts.size()); }
  // Positions at the start of line N (from 0); beyond the last line at the end of the text.
  void GotoLine(uint32_t N);
  // The line at the position (at most 510 characters kept), moving on to the next.
  std::string ReadLine();
  void SetTabSize(unsigned NewTabSize);
  void SetMode(unsigned NewMode, char Replacement = ' ') { Mode = NewMode; ReplaceChar = Replacement; }

 private:
  std::vector<uint8_t> Text;
  std::vector<uint32_t> Starts;
  uint32_t Pos = 0;
  unsigned TabSize = 8;
  unsigned Mode = MODE_EXPAND_TABS | MODE_DROP_CTRL;
  char ReplaceChar = ' ';
  bool Good = false;
};

}  // namespace tlc
