// The emulated player's dispatch: one row per command it answers, and the
// checks every block passes against its row before the row's handler runs.
#include <array>

#include "emulator/emulated_player.h"
#include "emulator/player_scsi.h"

namespace emu {

using plat::sim::ScsiCommand;
using plat::sim::ScsiOutcome;
using namespace scsi;

// How a command is reached: a standard opcode, or a vendor sub-command in
// the receiving or the sending opcode of the player's command-set variant.
enum class Form : std::uint8_t { kStandard, kVendorReceive, kVendorSend };

// The direction of the data phase: none checked, or to the host (in) or from
// it (out; a command without data counts as out).
enum class Phase : std::uint8_t { kAny, kIn, kOut };

// The length the data phase must have: not checked here (the handler knows
// it from the drive or the information type), or base + unit × a field of the
// block, exactly or at least.
struct DataLength {
  enum class Rule : std::uint8_t { kByHandler, kExactly, kAtLeast } rule = Rule::kByHandler;
  std::uint32_t base = 0;
  std::uint32_t unit = 0;
  std::uint8_t field = 0;       // first byte of the field
  std::uint8_t fieldBytes = 0;  // its length (0: no field)
};
constexpr DataLength kByHandler{};
constexpr DataLength NoData() { return {DataLength::Rule::kExactly, 0, 0, 0, 0}; }
constexpr DataLength Exactly(std::uint32_t bytes) { return {DataLength::Rule::kExactly, bytes, 0, 0, 0}; }
constexpr DataLength ExactlyPer(std::uint32_t base, std::uint32_t unit, std::uint8_t field, std::uint8_t bytes) {
  return {DataLength::Rule::kExactly, base, unit, field, bytes};
}
constexpr DataLength AtLeastField(std::uint8_t field) { return {DataLength::Rule::kAtLeast, 0, 1, field, 1}; }

// Per byte of the block, the bits the host may set; every other bit is
// reserved and must be zero.
using Mask = std::array<std::uint8_t, kLongestBlock>;
// The first n bytes are fields (any value), the rest reserved.
constexpr Mask Fields(std::uint32_t n) {
  Mask m{};
  for (std::uint32_t i = 0; i < n && i < m.size(); ++i) m[i] = 0xFF;
  return m;
}

// What a wrong data-phase direction is refused with.
enum class PhaseRefusal : std::uint8_t { kWrongDataPhase, kInvalidField };

struct CommandRow {
  Form form;
  std::uint8_t code;  // the opcode, or the vendor sub-command
  std::uint8_t blockLength;
  Mask mayBeSet;
  Phase phase;
  DataLength data;
  ScsiOutcome (EmulatedPlayer::*answer)(const ScsiCommand&);
  PhaseRefusal wrongPhase = PhaseRefusal::kWrongDataPhase;
};

std::span<const CommandRow> EmulatedPlayer::Commands() {
  using P = EmulatedPlayer;
  static constexpr CommandRow kRows[] = {
      // Standard commands. INQUIRY: EVPD (byte 1 bit 0), page, allocation
      // length; a page without EVPD is refused by its handler.
      {Form::kStandard, op::kTestUnitReady, 6, Fields(1), Phase::kAny, kByHandler, &P::TestUnitReady},
      {Form::kStandard, op::kInquiry, 6, {0xFF, 0x01, 0xFF, 0x00, 0xFF, 0x00}, Phase::kIn, AtLeastField(4),
       &P::Inquiry, PhaseRefusal::kInvalidField},
      {Form::kStandard, op::kReadCapacity, 10, Fields(1), Phase::kIn, Exactly(8), &P::ReadCapacity},
      // READ and WRITE(10): block address in bytes 2-5, count in 7-8.
      {Form::kStandard, op::kRead10, 10, {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00}, Phase::kIn,
       ExactlyPer(0, kDataSectorSize, 7, 2), &P::ReadWrite10},
      {Form::kStandard, op::kWrite10, 10, {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00}, Phase::kOut,
       ExactlyPer(0, kDataSectorSize, 7, 2), &P::ReadWrite10},
      // SYNCHRONIZE CACHE(10): IMMED (byte 1 bit 1), block address in bytes
      // 2-5, group number (byte 6 bits 0-4), count in 7-8; no data.
      {Form::kStandard, op::kSynchronizeCache10, 10, {0xFF, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0xFF, 0xFF, 0x00},
       Phase::kOut, NoData(), &P::SynchronizeCache},
      // Vendor commands: opcode and sub-command, then their fields.
      {Form::kVendorReceive, sub::kMediaInfo, 16, Fields(3), Phase::kIn, kByHandler, &P::MediaInfo},  // type
      {Form::kVendorReceive, sub::kDriveTable, 16, Fields(3), Phase::kIn, ExactlyPer(2, 11, 2, 1),  // room
       &P::DriveTable},
      {Form::kVendorSend, sub::kAllocate, 16, Fields(3), Phase::kOut, ExactlyPer(0, 11, 2, 1),  // count
       &P::Allocate},
      {Form::kVendorSend, sub::kEraseMedia, 16, Fields(2), Phase::kOut, NoData(), &P::EraseMedia},
      {Form::kVendorReceive, sub::kDriveInfo, 16, Fields(4), Phase::kIn, kByHandler, &P::DriveInfo},  // drive, type
      // Drive, first sector (bytes 3-10), count (11-14).
      {Form::kVendorReceive, sub::kReadSectors, 16, Fields(15), Phase::kIn, kByHandler, &P::DriveSectors},
      // Drive, type, major, minor, revision (bytes 4-9).
      {Form::kVendorSend, sub::kSetDriveInfo, 16, Fields(10), Phase::kOut, NoData(), &P::SetDriveInfo},
      {Form::kVendorSend, sub::kWriteSectors, 16, Fields(15), Phase::kOut, kByHandler, &P::DriveSectors},
      {Form::kVendorSend, sub::kEraseDrive, 16, Fields(3), Phase::kOut, NoData(), &P::EraseDrive},  // drive
      {Form::kVendorReceive, sub::kChipRevision, 16, Fields(2), Phase::kIn, Exactly(2), &P::ChipRevision},
      {Form::kVendorSend, sub::kChipReset, 16, Fields(2), Phase::kOut, NoData(), &P::ChipReset},
  };
  return kRows;
}

namespace {

// The first reserved bit the block sets (its highest in the first such
// byte), if any.
std::optional<FieldPointer> ReservedBitSet(const CommandRow& row, const ScsiCommand& c) {
  for (std::uint32_t i = 0; i < c.cdbLength; ++i) {
    const auto set = static_cast<std::uint8_t>(c.cdb[i] & ~row.mayBeSet[i]);
    if (set == 0) continue;
    std::uint8_t bit = 7;
    while ((set & (1u << bit)) == 0) --bit;
    return FieldPointer{static_cast<std::uint16_t>(i), bit};
  }
  return std::nullopt;
}

bool PhaseFits(const CommandRow& row, const ScsiCommand& c) {
  switch (row.phase) {
    case Phase::kIn: return c.dataIn;
    case Phase::kOut: return !c.dataIn;
    case Phase::kAny: break;
  }
  return true;
}

bool LengthFits(const CommandRow& row, const ScsiCommand& c) {
  const DataLength& d = row.data;
  if (d.rule == DataLength::Rule::kByHandler) return true;
  const std::uint64_t field = d.fieldBytes != 0 ? Be(c.cdb + d.field, d.fieldBytes) : 0;
  const std::uint64_t expected = d.base + std::uint64_t{d.unit} * field;
  return d.rule == DataLength::Rule::kExactly ? c.dataLength == expected : c.dataLength >= expected;
}

// Why a block does not fit its row, if it does not. A standard command
// refuses a block of the wrong length or with a reserved bit set as an
// invalid field before it looks at the data phase. For a vendor command
// the direction comes first (it tells the two forms of the command set
// apart), and a reserved bit set is the player's own refusal.
std::optional<ScsiOutcome> Misfit(const CommandRow& row, const ScsiCommand& c) {
  if (c.cdbLength != row.blockLength) return Refuse(kInvalidFieldInCdb);
  const bool vendor = row.form != Form::kStandard;
  // Either refusal of a reserved bit names the byte and the bit.
  const std::optional<FieldPointer> reserved = ReservedBitSet(row, c);
  if (!vendor && reserved) return PointAt(Refuse(kInvalidFieldInCdb), *reserved);
  if (!PhaseFits(row, c)) {
    return row.wrongPhase == PhaseRefusal::kInvalidField ? Refuse(kInvalidFieldInCdb)
                                                         : DeviceError(code::kWrongDataPhase);
  }
  if (vendor && reserved) return PointAt(DeviceError(code::kReservedFieldSet), *reserved);
  if (!LengthFits(row, c)) return DeviceError(code::kWrongDataPhase);
  return std::nullopt;
}

}  // namespace

ScsiOutcome EmulatedPlayer::Dispatch(const ScsiCommand& c) {
  if (c.cdbLength == 0 || c.cdb == nullptr) return Refuse(kInvalidOpcode);
  if (state_.mode != player_mode::kMassStorage) return Refuse(kNotReady);
  bool shorten = false;
  if (std::optional<ScsiOutcome> fault = ArmedFault(c, &shorten)) return *fault;
  if (!shorten) return AnswerBlock(c);
  // The data phase moves one byte less: the player takes one byte less from
  // the host, or the host gets one byte less of the answer.
  if (!c.dataIn) {
    ScsiCommand shorter = c;
    if (shorter.dataLength != 0) --shorter.dataLength;
    return AnswerBlock(shorter);
  }
  ScsiOutcome o = AnswerBlock(c);
  if (o.transferred != 0) c.data[--o.transferred] = 0;
  return o;
}

ScsiOutcome EmulatedPlayer::AnswerBlock(const ScsiCommand& c) {
  const std::uint8_t opcode = c.cdb[0];
  const CommandRow* row = nullptr;
  for (const CommandRow& r : Commands()) {
    if (r.form == Form::kStandard && r.code == opcode) row = &r;
  }
  if (row == nullptr) {
    if (!IsVendorOpcode(opcode)) return PointAt(Refuse(kInvalidOpcode), {0, std::nullopt});
    if (c.cdbLength != kVendorBlockLength) return Refuse(kInvalidFieldInCdb);
    // The player answers one form of the command set only.
    const std::uint8_t receive = state_.variant == command_set::kOlder ? op::kVendorReceiveOlder : op::kVendorReceive;
    if (opcode != receive && opcode != receive + 1) return PointAt(Refuse(kInvalidOpcode), {0, std::nullopt});
    const Form form = opcode == receive ? Form::kVendorReceive : Form::kVendorSend;
    for (const CommandRow& r : Commands()) {
      if (r.form != Form::kStandard && r.code == c.cdb[1]) row = &r;
    }
    // A sub-command in the other opcode than its own is no command either.
    if (row == nullptr || row->form != form) return PointAt(DeviceError(code::kUnknownSubCommand), {1, std::nullopt});
  }
  if (std::optional<ScsiOutcome> misfit = Misfit(*row, c)) return *misfit;
  return (this->*(row->answer))(c);
}

}  // namespace emu
