#include "structured_song_decoder.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/player_config.h"
#include "display/presentation.h"
#include "driver/song_format.h"
#include "driver/sound_driver.h"
#include "fuzz_choices.h"
#include "song_builder.h"

namespace {

// ---- Sizes of the decoded songs ----
// Small enough that a song renders in a fraction of a second under the sanitizers, large
// enough that every table holds several entries.

constexpr int kUsualSampleCount = 8;
constexpr int kMostSamples = 24;
constexpr int kUsualSampleBlocks = 8;
constexpr int kLongSampleBlocks = 600;  // longer than the companion file: its end is missing
constexpr int kMostCompanionBlocks = 64;
// One long sample in kPastThePaddingShare runs on past the zero padding that follows the
// companion file's image, so that the samples after it start where the voices read bytes
// that no image holds.
constexpr int kPastThePaddingShare = 4;
constexpr int kBlocksPastThePadding = static_cast<int>(kImagePadding / kSampleBlockBytes) + kMostCompanionBlocks;
constexpr int kCutCompanionShare = 4;  // one companion file in this many lacks the later blocks
constexpr std::uint8_t kWholeCompanion = 255;
constexpr int kMostLoopMarkers = 6;
constexpr int kUsualMacroCount = 12;
constexpr int kMostMacros = 40;  // past macro 30 only the numbered call reaches them
constexpr int kMostMacroCommands = 6;
constexpr int kMostCallsPerMacro = 2;
constexpr std::size_t kMostMacroBodyBytes = 255;  // the macro table's length byte
constexpr int kMostTicks = 48;
constexpr int kMostCommandsPerTick = 10;
constexpr int kMostQuietTicks = 15;  // a run of ticks without commands
constexpr int kMostTitleBytes = kTitleBytes;

// The bytes one tick may read, its macros' bodies included: far below the driver's limit for
// a tick that never ends, and within the insert queue, so that no macro body is cut short.
constexpr std::size_t kTickByteBudget = 4096;
static_assert(kTickByteBudget <= kInsertQueueBytes);

// The most bytes one FM stream frame reads: its head nibble, a mask byte, and a loudness
// nibble and a pitch byte for every channel.
constexpr std::size_t kMostFrameBytes = 2 + 2 * kFmChannels;
constexpr std::size_t kAdpcmStreamOperands = 2;

// ---- The commands ----

// YM2413 registers that the register command favours.
constexpr std::uint8_t kFmRhythmRegister = 0x0E;
constexpr std::uint8_t kFmFnumRegisters = 0x10;
constexpr std::uint8_t kFmKeyRegisters = 0x20;
constexpr std::uint8_t kFmInstrumentRegisters = 0x30;
constexpr int kFmRegisterCount = kCmdLastFmRegister - kCmdFmRegister + 1;
constexpr int kPsgRegisterCount = kCmdLastPsgRegister - kCmdPsgRegister + 1;
constexpr int kNibbleValues = 16;
// Sample-voice and waveform periods where music lives; some periods are any 16-bit word.
constexpr int kMusicalPeriods = 0x1000;
constexpr int kMusicalVolumes = 64;
// A jump word moves the sample voice by (J - kJumpWordBase) / 2 chain entries.
constexpr int kJumpWordPerEntry = 2;
constexpr int kMostForwardChainJump = 4;
// Opcodes that are no command.
constexpr std::uint8_t kNoCommands[] = {0xAC, 0xAF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5,
                                        0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC};

enum class CommandKind {
  fmRegister,
  psgRegister,
  pcmVolume,
  pcmWave,
  pcmPeriod,
  pcmPeriodVolume,
  pcmWaveVolume,
  pcmWavePeriod,
  pcmNote,
  pcmRestartNote,
  highMacro,
  macroByNumber,
  sampleStart,
  userInstrument,
  sampleMask,
  adpcmMask,
  restartMask,
  fmStreamStart,
  fmNotesAll,
  sampleStartDefault,
  pcmVolumeAlt,
  pcmPeriodByte,
  adpcmStart,
  packedPcmNotes,
  fmNotes,
  lowMacro,
  noCommand,
};

struct KindWeight {
  CommandKind kind;
  int weight;
};

// Every command of the interpreter, register writes, notes, sample starts and macro calls
// the most often.
constexpr KindWeight kCommandWeights[] = {
    {CommandKind::fmRegister, 30},     {CommandKind::psgRegister, 20},      {CommandKind::pcmVolume, 4},
    {CommandKind::pcmWave, 4},         {CommandKind::pcmPeriod, 4},         {CommandKind::pcmPeriodVolume, 4},
    {CommandKind::pcmWaveVolume, 4},   {CommandKind::pcmWavePeriod, 4},     {CommandKind::pcmNote, 8},
    {CommandKind::pcmRestartNote, 8},  {CommandKind::highMacro, 6},         {CommandKind::macroByNumber, 6},
    {CommandKind::sampleStart, 10},    {CommandKind::userInstrument, 4},    {CommandKind::sampleMask, 4},
    {CommandKind::adpcmMask, 4},       {CommandKind::restartMask, 4},       {CommandKind::fmStreamStart, 8},
    {CommandKind::fmNotesAll, 6},      {CommandKind::sampleStartDefault, 8}, {CommandKind::pcmVolumeAlt, 4},
    {CommandKind::pcmPeriodByte, 4},   {CommandKind::adpcmStart, 14},       {CommandKind::packedPcmNotes, 6},
    {CommandKind::fmNotes, 8},         {CommandKind::lowMacro, 14},         {CommandKind::noCommand, 3},
};

constexpr int totalWeight() {
  int total = 0;
  for (const KindWeight& entry : kCommandWeights) total += entry.weight;
  return total;
}
static_assert(totalWeight() <= 256, "a kind is picked with one byte");

// What a command reads straight from the song stream when it runs, wherever it stands.
enum class StreamPart { none, adpcmOperands, fmStreamFrame };

struct PlannedCommand {
  std::vector<std::uint8_t> bytes;  // the opcode and the operands read through the insert queue
  StreamPart streamPart = StreamPart::none;
  int calledMacro = -1;  // the macro whose body it inserts; -1: none
};

struct PlannedMacro {
  std::vector<PlannedCommand> commands;
  std::size_t bodyBytes = 0;
  // The most bytes a call reads: the body, the bodies of the macros it calls, all the way
  // down, and the stream parts of their commands.
  std::size_t readBytes = 0;
};

// Where a command is planned: the macros it may call (never itself or an earlier one, so
// that every call ends) and the bytes a call may read.
struct CommandContext {
  int firstCallee;
  std::size_t room;
};

// The FM stream as the driver finds it at a point of the command stream.
struct FmStreamState {
  int channels = 0;
  int restCount = 0;
  std::optional<std::size_t> pendingNibble;  // the stream byte whose low nibble is read next
};

// A place in the command stream where a command may start; the insert queue is empty there.
struct CommandPoint {
  std::size_t position;  // from the first command byte
  FmStreamState stream;
};

enum class EndingKind { endCommand, loopJump, jumpAnywhere, noEnd };

struct SongEnding {
  EndingKind kind;
  std::uint8_t jumpBank;  // of a jump anywhere
  std::uint16_t jumpAddress;
};

// One raw edit of a decoded file.
enum class DamageEdit { overwrite, insert, erase, truncate, append, remove };

struct Damage {
  FuzzFile file;
  DamageEdit edit;
  std::uint16_t place;  // the position, as a fraction of the file's length in 1/65536
  std::uint8_t value;
  std::uint8_t length;
};

// What a damaged song may be made of on purpose: tables that the loader refuses, a macro that
// calls itself until the insert queue overflows and the tick never ends, a cut header.
enum class Malformation {
  none,
  chainOverflow,
  macroBelowPool,
  macroAbovePool,
  macrosOverflowPool,
  selfCallingMacro,
  headerCut,
  settingOutOfRange,  // a configuration value past what Play accepts
  settingCut,         // a key of the settings or the configuration with too few values
};

struct DamagePlan {
  Malformation malformation = Malformation::none;
  int headerBytes = 0;  // of a cut header
  int refusedKey = 0;   // of a refused setting, in the malformation's table of keys
  bool hugeValue = false;  // a value past 32 bits rather than just past the range
  std::vector<Damage> edits;
};

constexpr int kDamagedShare = 8;  // one input in this many
constexpr int kMostDamageEdits = 6;
// Samples of the most blocks whose chains, with their end entries, overflow the block chain.
constexpr std::uint16_t kMostSampleBlocks = 0xFFFF;  // a 16-bit block count
constexpr int kChainOverflowSamples =
    kBlockChainBytes / (kChainEntryBytes * (kMostSampleBlocks + kEndEntriesPerSample)) + 1;
// Macros of the longest body, all at the pool's start, whose bodies overflow the pool.
constexpr int kPoolOverflowMacros = kMacroPoolBytes / kMostMacroBodyBytes + 1;
constexpr int kMostAppendedBytes = 64;
constexpr int kPlaceScale = 65536;
// The configuration's keys whose values Play checks, a value just past the widest of their
// ranges, and one past 32 bits.
constexpr std::string_view kCheckedConfigKeys[] = {kMasterVolumeKey, kConfigLoopKey, kPsgVolumeKey, kFmVolumeKey,
                                                   kPcmVolumeKey};
constexpr std::string_view kValuePastRange = "501";
constexpr std::string_view kValuePast32Bits = "99999999999";
// Keys of the settings file and the configuration with one value fewer than they need.
struct CutSetting {
  FuzzFile file;
  std::string_view key;
  int values;
};
constexpr CutSetting kCutSettings[] = {
    {kSettingsFile, kPsgPanKey, 2 * kPsgToneChannels - 1},
    {kSettingsFile, kFmPanKey, 2 * kFmInstruments - 1},
    {kSettingsFile, kFmDrumsPanKey, 2 * kFmDrums - 1},
    {kSettingsFile, kPcmPanKey, 2 * kPcmVoiceCount - 1},
    {kSettingsFile, kSongLoopKey, 0},
    {kSettingsFile, kFadeStartKey, 0},
    {kSettingsFile, kFadeKey, 0},
    {kConfigFile, kWavExportKey, 0},
    {kConfigFile, kDisplayFixKey, 0},
    {kConfigFile, kMasterVolumeKey, 0},
    {kConfigFile, kConfigLoopKey, 0},
    {kConfigFile, kPsgVolumeKey, 0},
    {kConfigFile, kFmVolumeKey, 0},
    {kConfigFile, kPcmVolumeKey, 0},
    {kConfigFile, kDisplayColorKey, 0},
};

// ---- The command line's commands ----

constexpr int kCommandShare = 4;       // one input in this many runs a command, not Play
constexpr int kSwappedNameShare = 8;   // one input in this many swaps its file names' case
constexpr int kOtherLocationShare = 2;  // one input in this many names its song otherwise than by its path
constexpr int kOddFileShare = 16;       // one input in this many has a file that is not a file
constexpr int kMostTicksPerStep = 30;  // a render step of the command line's --ticks-per-step
constexpr int kLongRenderShare = 16;   // one command in this many renders for longer

// ---- The settings files ----

constexpr int kMostSettingsLoops = 3;
constexpr int kMostFadeSeconds = 4;
constexpr int kPanPercentValues = 101;
constexpr int kPanStepValues = 16;
constexpr int kMostVolume = 500;  // the most that Play accepts
constexpr int kMostConfigLoops = 3;
constexpr int kSwitchValues = 2;  // 0 off, 1 on
constexpr int kDisplayFixOutsideShare = 8;  // of the configuration files
constexpr int kDisplayFixBelowRange = -1;

// Names of eight letters, of fewer, none, and one that a zero byte ends.
constexpr std::string_view kCompanionNames[] = {"SAMPLES", "S", "ABCDEFGH", "", {"AB\0CD", 5}};

std::string textOf(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

void appendWord(std::vector<std::uint8_t>& bytes, unsigned word) {
  bytes.push_back(static_cast<std::uint8_t>(word));
  bytes.push_back(static_cast<std::uint8_t>(word >> 8));
}

// A fast generator for the companion file's bytes.
std::uint32_t nextRandom(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// ---- Failing system calls ----

constexpr int kFaultShare = 3;         // one input in this many meets a failing system call
constexpr int kFarOccurrenceShare = 4;  // of those, one in this many fails a late call of its kind
constexpr int kMostNearOccurrence = 3;
constexpr int kMostFarOccurrence = 16;

// ---- Memory running out ----

constexpr int kAllocationFaultShare = 6;  // one input in this many meets a failing allocation
// Counted from either end of the run, the failing allocation is one of the first or last 2^N,
// N up to this: a run makes some hundreds to some thousands.
constexpr int kMostAllocationScaleBits = 13;
// In a run whose system call fails, one failing allocation in this many is counted from that
// failure, one of the few allocations after it that tell of it.
constexpr int kAfterTheFailedCallShare = 2;
constexpr int kMostAllocationsAfterTheFailedCall = 32;
// One failing allocation in this many is counted from one of the run's system calls, the
// first few calls of a kind the most often: one of the few just before or after it.
constexpr int kAroundASystemCallShare = 3;
constexpr int kLateCallShare = 4;
constexpr int kMostEarlyCall = 3;
constexpr int kMostAllocationsBeforeTheCall = 7;
constexpr int kMostAllocationsAfterTheCall = 8;
// Of the others, one in this many is counted from the run's last system call before it tells
// of its failure: one of the allocations that build the failure's text and pass it on, which
// a run makes within some ten allocations of that call, or, in a run that does not fail, one
// of the last allocations around its last call.
constexpr int kFailureBeganShare = 3;
constexpr int kMostAllocationsBeforeTheFailure = 3;
constexpr int kMostAllocationsAfterTheFailureBegan = 16;
// The rest are counted from the first or last allocation or as a share, the first anchors.
constexpr int kRunWideAnchorCount = static_cast<int>(AllocationAnchor::shareOfTheCallPaths) + 1;

// The choices of the run -- Play or a command, its options, its output, the files' name case,
// the failing system call and allocation, the damage done to its files, its settings file,
// its configuration, its muted channels, the song's ending and its companion file's bytes --
// come from the input's length rather than its bytes: most mutations of a long input change
// its length, few reach its first bytes, so each song is soon tried in every kind of run.
// (Taken from the first bytes, these stayed as the seeds' first bytes asked: in a corpus
// grown from the seeds one input in twenty had a settings file, where three in four were
// meant to, one in thirty a configuration and one in a hundred damage.) The third
// word is the failing call's, the fourth the failing allocation's, the fifth tells whether
// the input is an FM chip or a PSG score instead; each choice after it has words of its own,
// as many as its most bytes take.
constexpr std::size_t kFaultWord = 2;
constexpr std::size_t kAllocationFaultWord = 3;
constexpr std::size_t kChipScoreWord = 4;
constexpr std::size_t kDamageWord = 5;
constexpr std::size_t kDamageWords = 6;  // a plan with the most edits takes some 45 bytes
constexpr std::size_t kSettingsWord = kDamageWord + kDamageWords;
constexpr std::size_t kSettingsWords = 9;  // a file with every key takes some 70
constexpr std::size_t kConfigWord = kSettingsWord + kSettingsWords;
constexpr std::size_t kConfigWords = 4;  // some 27
constexpr std::size_t kMutedWord = kConfigWord + kConfigWords;
constexpr std::size_t kSongEndsWord = kMutedWord + 1;  // the ending and the companion file
constexpr std::size_t kRunChoiceWords = kSongEndsWord + 1;
constexpr int kScoreShare = 12;  // one input in this many is an FM chip score, another a PSG score
constexpr int kChipScoreChoice = kScoreShare - 1;
constexpr int kPsgScoreChoice = kScoreShare - 2;
constexpr std::size_t kRunChoiceWordBytes = sizeof(std::uint64_t);
using RunChoiceBytes = std::array<std::uint8_t, kRunChoiceWords * kRunChoiceWordBytes>;

RunChoiceBytes runChoiceBytesOf(std::size_t length) {
  RunChoiceBytes bytes{};
  std::uint64_t state = length;
  for (std::size_t word = 0; word < kRunChoiceWords; ++word) {
    // The steps of SplitMix64: every bit of the length stirs every bit of the word.
    state += 0x9E3779B97F4A7C15u;
    std::uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    for (std::size_t byte = 0; byte < sizeof mixed; ++byte) {
      bytes[word * sizeof mixed + byte] = static_cast<std::uint8_t>(mixed >> (8 * byte));
    }
  }
  return bytes;
}

// Words `first` to `first + count - 1` of the run choices.
std::span<const std::uint8_t> runChoiceWords(const RunChoiceBytes& bytes, std::size_t first, std::size_t count = 1) {
  return std::span<const std::uint8_t>(bytes).subspan(first * kRunChoiceWordBytes, count * kRunChoiceWordBytes);
}

class StructuredSongDecoder {
 public:
  // The song from the input's bytes, the run's choices from the words of `runBytes`.
  StructuredSongDecoder(std::span<const std::uint8_t> input, const RunChoiceBytes& runBytes)
      : in_(input),
        run_(runChoiceWords(runBytes, 0, kFaultWord)),
        fault_(runChoiceWords(runBytes, kFaultWord)),
        allocationFault_(runChoiceWords(runBytes, kAllocationFaultWord)),
        damage_(runChoiceWords(runBytes, kDamageWord, kDamageWords)),
        settings_(runChoiceWords(runBytes, kSettingsWord, kSettingsWords)),
        config_(runChoiceWords(runBytes, kConfigWord, kConfigWords)),
        muted_(runChoiceWords(runBytes, kMutedWord)),
        songEnds_(runChoiceWords(runBytes, kSongEndsWord)) {}

  DecodedSong decode(RawDamage damage) {
    // What the input asks of the whole run, from its length, comes first.
    const DamagePlan damagePlan = decodeDamagePlan();
    DecodedSong decoded;
    FuzzFileContents& files = decoded.files;
    files[kSettingsFile] = decodeSettings();
    files[kConfigFile] = decodeConfig();
    if (muted_.oneIn(4)) decoded.mutedChannels = decodeMutedChannels();
    decodeRun(decoded);  // from the input's length
    decoded.fault = decodeFault();
    decoded.allocationFault = decodeAllocationFault(decoded.fault.has_value());
    const std::uint32_t companionSeed = songEnds_.word();
    const std::uint8_t companionShare = songEnds_.oneIn(kCutCompanionShare) ? songEnds_.byte() : kWholeCompanion;
    const SongEnding ending = decodeEnding();

    decodeHeader();
    decodeSamples();
    if (song_.version >= kFirstVersionWithLoopMarkers) decodeLoopMarkers();
    if (song_.version >= kFirstVersionWithStreamInstrument) song_.stream_instrument = in_.byte();
    if (song_.version >= kFirstVersionWithMacros) decodeMacros();
    decodeTicks();
    emitEnding(ending);

    if (damage == RawDamage::allowed) malform(damagePlan.malformation);
    files[kSongFile] = textOf(song_.bytes());
    if (!song_.samples.empty()) files[kCompanionFile] = companionData(companionSeed, companionShare);
    if (damage == RawDamage::allowed) {
      if (damagePlan.malformation == Malformation::headerCut) files[kSongFile]->resize(damagePlan.headerBytes);
      refuseSetting(damagePlan, files);
      for (const Damage& edit : damagePlan.edits) applyDamage(edit, files);
    }
    decoded.tickEnds = tickEnds_;
    decoded.loopsBack = loopsBack_;
    return decoded;
  }

 private:
  // ---- Header and tables ----

  void decodeHeader() {
    song_.version = decodeVersion();
    song_.pcm_voice_count = in_.below(kPcmVoiceCountMask + 1);
    song_.pcm_level = in_.oneIn(4) ? in_.word() : kUnityPcmLevel;
    song_.adpcm_mask = in_.byte();
    song_.sample_mask = in_.byte();
    song_.title.clear();
    const int titleBytes = in_.below(kMostTitleBytes + 1);
    for (int index = 0; index < titleBytes; ++index) song_.title += static_cast<char>(in_.byte());
    song_.companion_name = std::string(kCompanionNames[in_.below(std::size(kCompanionNames))]);
  }

  // Mostly the latest version; the earlier ones lack tables, the later ones read as it.
  int decodeVersion() {
    constexpr int kLatestShare = 200;
    constexpr int kEarlierShare = 10;  // for each earlier version
    const int choice = in_.byte();
    if (choice < kLatestShare) return kFirstVersionWithStreamInstrument;
    const int earlier = (choice - kLatestShare) / kEarlierShare;
    if (earlier < kFirstVersionWithStreamInstrument) return earlier;
    return kFirstVersionWithStreamInstrument + 1 + choice % (kHighestFormatVersion - kFirstVersionWithStreamInstrument);
  }

  int longSampleBlocks() {
    if (in_.oneIn(kPastThePaddingShare)) return in_.between(kBlocksPastThePadding, 2 * kBlocksPastThePadding);
    return in_.below(kLongSampleBlocks + 1);
  }

  void decodeSamples() {
    const int count = in_.oneIn(8) ? in_.below(kMostSamples + 1) : in_.below(kUsualSampleCount + 1);
    for (int index = 0; index < count; ++index) {
      TestSample sample;
      sample.block_count = static_cast<std::uint16_t>(in_.oneIn(16) ? longSampleBlocks() : in_.between(1, kUsualSampleBlocks));
      sample.note_offset = in_.byte();
      sample.flags = in_.byte();
      sample.name.clear();
      for (int character = 0; character < kSampleNameBytes; ++character) sample.name += static_cast<char>(in_.byte());
      song_.samples.push_back(sample);
    }
  }

  // The chain offset of a sample's first entry, as the loader lays the chains out.
  std::size_t firstChainEntry(std::size_t sample) const {
    std::size_t offset = 0;
    for (std::size_t index = 0; index < sample; ++index) {
      offset += kChainEntryBytes * (song_.samples[index].block_count + kEndEntriesPerSample);
    }
    return offset;
  }

  // Mostly markers that loop a sample: on the second byte of its first end entry, a jump
  // back over some of its blocks (or onto itself, or into the sample before); some jump
  // forward, some lie anywhere.
  void decodeLoopMarkers() {
    const int count = in_.oneIn(2) ? in_.between(1, kMostLoopMarkers) : 0;
    for (int index = 0; index < count; ++index) {
      if (song_.samples.empty() || in_.oneIn(8)) {
        const std::uint16_t address = in_.word();
        song_.loop_markers.push_back({address, in_.byte(), in_.byte()});
        continue;
      }
      const std::size_t sample = in_.below(static_cast<int>(song_.samples.size()));
      const int blocks = song_.samples[sample].block_count;
      const std::size_t firstEnd = firstChainEntry(sample) + kChainEntryBytes * blocks;
      const int entriesMoved = in_.oneIn(8) ? in_.between(1, kMostForwardChainJump) : -in_.below(blocks + 2);
      const auto jumpWord = static_cast<std::uint16_t>(kJumpWordBase + kJumpWordPerEntry * entriesMoved);
      song_.loop_markers.push_back({static_cast<std::uint16_t>(kBlockChainAddress + firstEnd + 1),
                                    static_cast<std::uint8_t>(jumpWord), static_cast<std::uint8_t>(jumpWord >> 8)});
    }
  }

  // The macros are planned from the last to the first, so that a macro calls only later
  // macros, whose sizes are known.
  void decodeMacros() {
    const int count = in_.oneIn(8) ? in_.below(kMostMacros + 1) : in_.below(kUsualMacroCount + 1);
    macros_.assign(count, PlannedMacro{});
    std::size_t poolBytes = 0;
    for (int index = count - 1; index >= 0; --index) {
      macros_[index] = planMacro(index, kMacroPoolBytes - poolBytes);
      poolBytes += macros_[index].bodyBytes;
    }
    for (const PlannedMacro& macro : macros_) {
      TestMacro body;
      for (const PlannedCommand& command : macro.commands) {
        body.body.insert(body.body.end(), command.bytes.begin(), command.bytes.end());
      }
      song_.macros.push_back(body);
    }
  }

  PlannedMacro planMacro(int index, std::size_t poolRoom) {
    PlannedMacro macro;
    int calls = 0;
    const int commands = in_.below(kMostMacroCommands + 1);
    for (int command = 0; command < commands; ++command) {
      PlannedCommand planned = planCommand({index + 1, kTickByteBudget - macro.readBytes});
      const bool callsAMacro = planned.calledMacro >= 0;
      if (callsAMacro && calls == kMostCallsPerMacro) continue;
      const std::size_t cost = readBytesOf(planned);
      if (macro.bodyBytes + planned.bytes.size() > std::min(kMostMacroBodyBytes, poolRoom) ||
          macro.readBytes + cost > kTickByteBudget) {
        break;
      }
      if (callsAMacro) ++calls;
      macro.bodyBytes += planned.bytes.size();
      macro.readBytes += cost;
      macro.commands.push_back(std::move(planned));
    }
    return macro;
  }

  // ---- Commands ----

  CommandKind pickKind() {
    int choice = in_.below(totalWeight());
    for (const KindWeight& entry : kCommandWeights) {
      if (choice < entry.weight) return entry.kind;
      choice -= entry.weight;
    }
    return kCommandWeights[0].kind;
  }

  std::uint8_t voiceOpcode(std::uint8_t first) { return static_cast<std::uint8_t>(first + in_.below(kVoicesPerOpcodeGroup)); }

  std::uint8_t volume() { return static_cast<std::uint8_t>(in_.oneIn(4) ? in_.byte() : in_.below(kMusicalVolumes)); }

  std::uint16_t period() { return static_cast<std::uint16_t>(in_.oneIn(4) ? in_.word() : in_.below(kMusicalPeriods)); }

  // A sample number, which is also a waveform's block number: mostly one of the song's samples.
  std::uint8_t sampleNumber() {
    if (song_.samples.empty() || in_.oneIn(8)) return in_.byte();
    return static_cast<std::uint8_t>(in_.below(static_cast<int>(song_.samples.size())));
  }

  std::uint8_t fmRegister() {
    switch (in_.below(8)) {
      case 0: return static_cast<std::uint8_t>(in_.below(kFmRegisterCount));
      case 1: return kFmRhythmRegister;
      case 2: return static_cast<std::uint8_t>(in_.below(kUserInstrumentBytes));
      case 3:
      case 4: return static_cast<std::uint8_t>(kFmFnumRegisters + in_.below(kFmChannels));
      case 5:
      case 6: return static_cast<std::uint8_t>(kFmKeyRegisters + in_.below(kFmChannels));
      default: return static_cast<std::uint8_t>(kFmInstrumentRegisters + in_.below(kFmChannels));
    }
  }

  void appendPairs(std::vector<std::uint8_t>& bytes, int pairs) {
    for (int pair = 0; pair < pairs; ++pair) {
      bytes.push_back(in_.byte());
      bytes.push_back(in_.byte());
    }
  }

  // A macro in [lowest, highest] for a call: one of the song's macros that the context
  // allows, now and then a number without a body (the driver inserts nothing). Nothing when
  // neither is to be had.
  std::optional<int> callee(int lowest, int highest, const CommandContext& context) {
    const int count = static_cast<int>(macros_.size());
    std::vector<int> candidates;
    for (int index = std::max(lowest, context.firstCallee); index <= std::min(highest, count - 1); ++index) {
      if (macros_[index].readBytes <= context.room) candidates.push_back(index);
    }
    const int firstWithoutBody = std::max(lowest, count);
    const bool bodiless = firstWithoutBody <= highest && (candidates.empty() || in_.oneIn(16));
    if (bodiless) return firstWithoutBody + in_.below(highest - firstWithoutBody + 1);
    if (candidates.empty()) return std::nullopt;
    return candidates[in_.below(static_cast<int>(candidates.size()))];
  }

  // The call's opcode (and operand) for a macro `first` ... `last` of the kind calls.
  void planCall(PlannedCommand& command, CommandKind kind, const CommandContext& context) {
    const int lowest = kind == CommandKind::highMacro ? kHighMacroFirst : 0;
    const int highest = kind == CommandKind::lowMacro    ? kLowMacroCount - 1
                        : kind == CommandKind::highMacro ? kHighMacroLast
                                                         : kMacroTableEntries - 1;
    const std::optional<int> macro = callee(lowest, highest, context);
    if (!macro) {
      command.bytes = {kNoCommands[0]};
      return;
    }
    switch (kind) {
      case CommandKind::lowMacro: command.bytes = {static_cast<std::uint8_t>(kCmdLowMacro + *macro)}; break;
      case CommandKind::highMacro:
        command.bytes = {static_cast<std::uint8_t>(kCmdHighMacro + *macro - kHighMacroFirst)};
        break;
      default: command.bytes = {kCmdMacroByNumber, static_cast<std::uint8_t>(*macro)}; break;
    }
    if (*macro < static_cast<int>(macros_.size())) command.calledMacro = *macro;
  }

  PlannedCommand planCommand(const CommandContext& context) {
    PlannedCommand command;
    std::vector<std::uint8_t>& bytes = command.bytes;
    const CommandKind kind = pickKind();
    switch (kind) {
      case CommandKind::fmRegister: bytes = {static_cast<std::uint8_t>(kCmdFmRegister + fmRegister()), in_.byte()}; break;
      case CommandKind::psgRegister:
        bytes = {static_cast<std::uint8_t>(kCmdPsgRegister + in_.below(kPsgRegisterCount)), in_.byte()};
        break;
      case CommandKind::pcmVolume: bytes = {voiceOpcode(kCmdPcmVolume), volume()}; break;
      case CommandKind::pcmWave: bytes = {voiceOpcode(kCmdPcmWave), sampleNumber()}; break;
      case CommandKind::pcmPeriod:
        bytes = {voiceOpcode(kCmdPcmPeriod)};
        appendWord(bytes, period());
        break;
      case CommandKind::pcmPeriodVolume:
        bytes = {voiceOpcode(kCmdPcmPeriodVolume)};
        appendWord(bytes, period());
        bytes.push_back(volume());
        break;
      case CommandKind::pcmWaveVolume: bytes = {voiceOpcode(kCmdPcmWaveVolume), sampleNumber(), volume()}; break;
      case CommandKind::pcmWavePeriod:
        bytes = {voiceOpcode(kCmdPcmWavePeriod), sampleNumber()};
        appendWord(bytes, period());
        break;
      case CommandKind::pcmNote:
      case CommandKind::pcmRestartNote:
        bytes = {voiceOpcode(kind == CommandKind::pcmNote ? kCmdPcmNote : kCmdPcmRestartNote), volume(),
                 sampleNumber()};
        appendWord(bytes, period());
        break;
      case CommandKind::highMacro:
      case CommandKind::macroByNumber:
      case CommandKind::lowMacro: planCall(command, kind, context); break;
      case CommandKind::sampleStart: bytes = {voiceOpcode(kCmdSampleStart), volume(), sampleNumber(), in_.byte()}; break;
      case CommandKind::userInstrument:
        bytes = {kCmdUserInstrument};
        for (int index = 0; index < kUserInstrumentBytes; ++index) bytes.push_back(in_.byte());
        break;
      case CommandKind::sampleMask: bytes = {kCmdSampleMask, in_.byte()}; break;
      case CommandKind::adpcmMask: bytes = {kCmdAdpcmMask, in_.byte()}; break;
      case CommandKind::restartMask: bytes = {kCmdRestartMask, in_.byte()}; break;
      case CommandKind::fmStreamStart:
        // Now and then no channel, or more than the chip has.
        bytes = {kCmdFmStreamStart, static_cast<std::uint8_t>(in_.oneIn(8) ? in_.byte() : in_.between(1, kFmChannels))};
        command.streamPart = StreamPart::fmStreamFrame;
        break;
      case CommandKind::fmNotesAll:
        bytes = {kCmdFmNotesAll};
        appendPairs(bytes, kFmNotesAllChannels);
        break;
      case CommandKind::sampleStartDefault: bytes = {voiceOpcode(kCmdSampleStartDefault), volume(), sampleNumber()}; break;
      case CommandKind::pcmVolumeAlt: bytes = {voiceOpcode(kCmdPcmVolumeAlt), volume()}; break;
      case CommandKind::pcmPeriodByte: bytes = {voiceOpcode(kCmdPcmPeriodByte), in_.byte()}; break;
      case CommandKind::adpcmStart:
        bytes = {voiceOpcode(kCmdAdpcmStart)};
        command.streamPart = StreamPart::adpcmOperands;
        break;
      case CommandKind::packedPcmNotes: {
        const int voices = in_.between(1, kVoicesPerOpcodeGroup);
        bytes = {static_cast<std::uint8_t>(kPackedPcmNotesBias + voices)};
        appendPairs(bytes, voices);
        break;
      }
      case CommandKind::fmNotes: {
        const int channels = in_.between(1, kVoicesPerOpcodeGroup);
        bytes = {static_cast<std::uint8_t>(kFmNotesBias + channels)};
        appendPairs(bytes, channels);
        break;
      }
      case CommandKind::noCommand: bytes = {kNoCommands[in_.below(std::size(kNoCommands))]}; break;
    }
    return command;
  }

  std::size_t readBytesOf(const PlannedCommand& command) const {
    switch (command.streamPart) {
      case StreamPart::adpcmOperands: return command.bytes.size() + kAdpcmStreamOperands;
      case StreamPart::fmStreamFrame: return command.bytes.size() + kMostFrameBytes;
      case StreamPart::none: break;
    }
    if (command.calledMacro >= 0) return command.bytes.size() + macros_[command.calledMacro].readBytes;
    return command.bytes.size();
  }

  // ---- The command stream ----

  void emitByte(std::uint8_t byte) { song_.commands.push_back(byte); }

  // A 4-bit value of the FM stream: the high nibble of a new stream byte, then its low nibble.
  void emitNibble(std::uint8_t nibble) {
    if (stream_.channels > 0 && stream_.pendingNibble) {
      song_.commands[*stream_.pendingNibble] |= nibble;
      stream_.pendingNibble.reset();
      return;
    }
    stream_.pendingNibble = song_.commands.size();
    emitByte(static_cast<std::uint8_t>(nibble << 4));
  }

  void emitStreamNote() {
    emitNibble(static_cast<std::uint8_t>(in_.below(kNibbleValues)));
    emitByte(in_.byte());
  }

  // One frame of the FM stream, as the driver reads it at a tick's start and after the
  // stream start command: notes, a run of rests, or a mask of the channels with notes (a
  // mask of 0 stops the stream).
  void emitFrame() {
    if (stream_.channels == 0) return;
    if (stream_.restCount > 0) {
      --stream_.restCount;
      return;
    }
    switch (in_.below(8)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const std::uint8_t head = static_cast<std::uint8_t>(in_.between(kFrameFirstNoteCountNibble, kNibbleValues - 1));
        emitNibble(head);
        const int notes = std::min(stream_.channels, head - kFrameNoteCountBias);
        for (int channel = 0; channel < notes; ++channel) emitStreamNote();
        break;
      }
      case 4:
      case 5: {
        const std::uint8_t head = static_cast<std::uint8_t>(in_.between(1, kFrameLastRestNibble));
        emitNibble(head);
        stream_.restCount = head - 1;
        break;
      }
      default: {
        emitNibble(kFrameMaskNibble);
        const std::uint8_t mask = in_.oneIn(8) ? kStreamOffMask : in_.byte();
        emitByte(mask);
        if (mask == kStreamOffMask) {
          stream_.channels = 0;
          break;
        }
        for (int channel = 0; channel < std::min(stream_.channels, kMaskFrameChannels); ++channel) {
          if (mask & (1u << channel)) emitStreamNote();
        }
        break;
      }
    }
  }

  // What a command reads straight from the song stream when it runs.
  void emitStreamPart(const PlannedCommand& command) {
    switch (command.streamPart) {
      case StreamPart::none: break;
      case StreamPart::adpcmOperands:
        emitByte(volume());
        emitByte(sampleNumber());
        break;
      case StreamPart::fmStreamFrame:
        stream_ = FmStreamState{std::min<int>(command.bytes[1], kFmChannels), 0, std::nullopt};
        emitFrame();
        break;
    }
  }

  // The stream parts of a macro's commands and of the macros they call, in the order the
  // driver runs them: a call inserts its body behind what the queue still holds.
  void emitMacroRun(int macro) {
    std::deque<const PlannedCommand*> queue;
    const auto insert = [&](int index) {
      for (const PlannedCommand& command : macros_[index].commands) queue.push_back(&command);
    };
    insert(macro);
    while (!queue.empty()) {
      const PlannedCommand& command = *queue.front();
      queue.pop_front();
      if (command.calledMacro >= 0) insert(command.calledMacro);
      emitStreamPart(command);
    }
  }

  void emitCommand(const PlannedCommand& command) {
    for (std::uint8_t byte : command.bytes) emitByte(byte);
    if (command.calledMacro >= 0) emitMacroRun(command.calledMacro);
    emitStreamPart(command);
    markCommandPoint();
  }

  void markCommandPoint() { points_.push_back({song_.commands.size(), stream_}); }

  // A tick: its frame, commands within the tick's byte budget, its end.
  void emitTick(int commands) {
    emitFrame();
    markCommandPoint();
    std::size_t tickBytes = kMostFrameBytes;
    for (int command = 0; command < commands; ++command) {
      const PlannedCommand planned = planCommand({0, kTickByteBudget - tickBytes});
      const std::size_t cost = readBytesOf(planned);
      if (tickBytes + cost > kTickByteBudget) break;
      tickBytes += cost;
      emitCommand(planned);
    }
    tickEnds_.push_back(song_.commands.size());
    emitByte(kCmdEndOfTick);
  }

  // Ticks until the input runs out, the first always, each now and then followed by quiet ticks.
  void decodeTicks() {
    int ticks = 0;
    while (ticks < kMostTicks && (ticks == 0 || !in_.exhausted())) {
      emitTick(in_.below(kMostCommandsPerTick + 1));
      ++ticks;
      const int quiet = in_.oneIn(4) ? in_.between(1, kMostQuietTicks) : 0;
      for (int tick = 0; tick < quiet && ticks < kMostTicks; ++tick, ++ticks) emitTick(0);
    }
  }

  // ---- The song's end ----

  SongEnding decodeEnding() {
    SongEnding ending{};
    switch (songEnds_.below(16)) {
      case 0:
        ending.kind = EndingKind::jumpAnywhere;
        ending.jumpBank = songEnds_.byte();
        ending.jumpAddress = songEnds_.word();
        break;
      case 1: ending.kind = EndingKind::noEnd; break;
      default: ending.kind = songEnds_.oneIn(2) ? EndingKind::loopJump : EndingKind::endCommand; break;
    }
    return ending;
  }

  // The driver, jumping from here to the point, goes on exactly as it did from there: the
  // same stream channels, the same rests to come, and a nibble pending in both or in neither.
  bool sameStreamAt(const CommandPoint& point) const {
    const FmStreamState& there = point.stream;
    if (stream_.channels != there.channels) return false;
    if (stream_.channels == 0) return true;  // the next stream start clears the pending nibble
    return stream_.restCount == there.restCount && stream_.pendingNibble.has_value() == there.pendingNibble.has_value();
  }

  // A jump back to a command point that the song goes on from as it did there.
  void emitLoopJump() {
    std::vector<const CommandPoint*> targets;
    for (const CommandPoint& point : points_) {
      if (sameStreamAt(point)) targets.push_back(&point);
    }
    if (targets.empty()) {
      emitByte(kCmdEndOfSong);
      return;
    }
    const CommandPoint& target = *targets[in_.below(static_cast<int>(targets.size()))];
    if (stream_.channels > 0 && stream_.pendingNibble) {
      // After the jump the driver reads the pending low nibble of the byte it holds now,
      // where it read that of the byte it held at the target.
      std::uint8_t& held = song_.commands[*stream_.pendingNibble];
      held = static_cast<std::uint8_t>((held & 0xF0) | (song_.commands[*target.stream.pendingNibble] & 0x0F));
    }
    emitJump(static_cast<std::uint8_t>(target.position / kJumpBankBytes),
             static_cast<std::uint16_t>(target.position % kJumpBankBytes));
    loopsBack_ = true;
  }

  void emitJump(std::uint8_t bank, std::uint16_t address) {
    emitByte(kCmdJump);
    emitByte(bank);
    emitByte(static_cast<std::uint8_t>(address));
    emitByte(static_cast<std::uint8_t>(address >> 8));
  }

  // The ending stands in a tick of its own, after the tick's frame.
  void emitEnding(const SongEnding& ending) {
    emitFrame();
    switch (ending.kind) {
      case EndingKind::endCommand: emitByte(kCmdEndOfSong); break;
      case EndingKind::loopJump: emitLoopJump(); break;
      case EndingKind::jumpAnywhere: emitJump(ending.jumpBank, ending.jumpAddress); break;
      case EndingKind::noEnd: break;  // the song runs on into the zero bytes after its file
    }
  }

  // ---- The companion, settings and configuration files ----

  // The samples' blocks, up to kMostCompanionBlocks; of a cut file only the first `share`
  // 255ths of them, so that the voices soon read past its end.
  std::string companionData(std::uint32_t seed, std::uint8_t share) const {
    int blocks = 0;
    for (const TestSample& sample : song_.samples) blocks += sample.block_count;
    blocks = std::min(blocks, kMostCompanionBlocks) * share / kWholeCompanion;
    std::string data(static_cast<std::size_t>(blocks) * kSampleBlockBytes, '\0');
    std::uint32_t state = seed | 1;
    for (char& byte : data) byte = static_cast<char>(nextRandom(state));
    return data;
  }

  static std::string values(FuzzChoices& choices, int count, int range) {
    std::string line;
    for (int index = 0; index < count; ++index) line += (index > 0 ? " " : "") + std::to_string(choices.below(range));
    return line;
  }

  // Any channels, or every channel but one, as --solo and each file of --stems leave them: a
  // voice of the PSG or the sample voices alone leaves the chips unheard to the run's end.
  ChannelSet decodeMutedChannels() {
    if (muted_.oneIn(2)) return kEveryChannel & ~(ChannelSet{1} << muted_.below(kDisplayRows));
    return (muted_.word() | ChannelSet{muted_.byte()} << 16) & kEveryChannel;
  }

  // No settings file, or one with some of the keys that set the song's length, or with every
  // key, or an empty one.
  std::optional<std::string> decodeSettings() {
    const int form = settings_.below(4);
    if (form == 0) return std::nullopt;
    std::string text;
    if (form == 3) return text;
    if (form == 2) {
      text += settingsEntry(kPsgPanKey, values(settings_, 2 * kPsgToneChannels, kPanPercentValues));
      text += settingsEntry(kFmPanKey, values(settings_, 2 * kFmInstruments, kPanStepValues));
      text += settingsEntry(kFmDrumsPanKey, values(settings_, 2 * kFmDrums, kPanStepValues));
      text += settingsEntry(kPcmPanKey, values(settings_, 2 * kPcmVoiceCount, kPanPercentValues));
    }
    if (!settings_.oneIn(4)) text += settingsEntry(kSongLoopKey, values(settings_, 1, kMostSettingsLoops + 1));
    if (settings_.oneIn(2)) text += settingsEntry(kFadeStartKey, values(settings_, 1, kMostFadeSeconds + 1));
    if (settings_.oneIn(2)) text += settingsEntry(kFadeKey, values(settings_, 1, kMostFadeSeconds + 1));
    return text;
  }

  // Mostly none; else some keys, each with a value that Play accepts, and now and then first
  // a display fix outside its range, which the player puts back to its default.
  std::optional<std::string> decodeConfig() {
    if (!config_.oneIn(4)) return std::nullopt;
    // Each key with the number of its values.
    const std::pair<std::string_view, int> keys[] = {
        {kWavExportKey, kSwitchValues},
        {kDisplayFixKey, kDisplayFixMax + 1},
        {kMasterVolumeKey, kMostVolume + 1},
        {kConfigLoopKey, kMostConfigLoops + 1},
        {kPsgVolumeKey, kMostVolume + 1},
        {kFmVolumeKey, kMostVolume + 1},
        {kPcmVolumeKey, kMostVolume + 1},
        {kDisplayColorKey, kColourSchemes},
    };
    std::string text;
    if (config_.oneIn(kDisplayFixOutsideShare)) {
      text += settingsEntry(kDisplayFixKey, std::to_string(config_.oneIn(2) ? kDisplayFixBelowRange : kDisplayFixMax + 1));
    }
    for (const auto& [key, range] : keys) {
      if (config_.oneIn(2)) text += settingsEntry(key, values(config_, 1, range));
    }
    return text;
  }

  // ---- The run ----

  void decodeRun(DecodedSong& decoded) {
    if (run_.oneIn(kSwappedNameShare)) decoded.nameCase = static_cast<NameCase>(run_.between(1, kNameCaseCount - 1));
    if (run_.oneIn(kOtherLocationShare)) decoded.songLocation = static_cast<SongLocation>(run_.between(1, kSongLocationCount - 1));
    if (run_.oneIn(kOddFileShare)) {
      decoded.oddFile = OddFile{static_cast<FuzzFile>(run_.below(kFuzzFileCount)), static_cast<FileForm>(run_.below(kFileFormCount))};
    }
    if (!run_.oneIn(kCommandShare)) return;
    decoded.command = static_cast<SongCommand>(run_.below(kSongCommandCount));
    // The output and the song's name first: past the run's bytes every choice is the plainest.
    if (run_.oneIn(2)) decoded.output = static_cast<OutputPlace>(run_.below(kOutputPlaceCount));
    if (run_.oneIn(2)) decoded.songNaming = static_cast<SongNaming>(run_.below(kSongNamingCount));
    decoded.rendersLong = run_.oneIn(kLongRenderShare);
    ExportOptions& options = decoded.commandOptions;
    if (run_.oneIn(4)) options.overrides.loopCount = run_.below(kMostSettingsLoops + 1);
    if (run_.oneIn(4)) options.overrides.fadeStartSeconds = run_.below(kMostFadeSeconds + 1);
    if (run_.oneIn(4)) options.overrides.fadeSeconds = run_.below(kMostFadeSeconds + 1);
    if (run_.oneIn(4)) options.ticksPerStep = run_.between(1, kMostTicksPerStep);
    options.skipSilentOutput = run_.oneIn(2);
    decoded.reportsProgress = run_.oneIn(2);
  }

  std::optional<SystemCallFault> decodeFault() {
    if (!fault_.oneIn(kFaultShare)) return std::nullopt;
    SystemCallFault fault;
    fault.call = static_cast<WrappedCall>(fault_.below(kWrappedCallCount));
    fault.occurrence = fault_.oneIn(kFarOccurrenceShare) ? fault_.between(1, kMostFarOccurrence)
                                                         : fault_.between(1, kMostNearOccurrence);
    fault.errorChoice = fault_.byte();
    return fault;
  }

  std::optional<AllocationFault> decodeAllocationFault(bool aSystemCallFails) {
    if (!allocationFault_.oneIn(kAllocationFaultShare)) return std::nullopt;
    if (aSystemCallFails && allocationFault_.oneIn(kAfterTheFailedCallShare)) {
      const long occurrence = allocationFault_.between(1, kMostAllocationsAfterTheFailedCall);
      return AllocationFault{occurrence, AllocationAnchor::failedCall};
    }
    if (allocationFault_.oneIn(kAroundASystemCallShare)) {
      AllocationFault fault{allocationFault_.between(-kMostAllocationsBeforeTheCall, kMostAllocationsAfterTheCall),
                            AllocationAnchor::aroundASystemCall};
      fault.call = static_cast<WrappedCall>(allocationFault_.below(kWrappedCallCount));
      fault.callOccurrence = allocationFault_.oneIn(kLateCallShare) ? allocationFault_.between(1, kNotedCallsOfAKind)
                                                                    : allocationFault_.between(1, kMostEarlyCall);
      return fault;
    }
    if (allocationFault_.oneIn(kFailureBeganShare)) {
      return AllocationFault{allocationFault_.between(-kMostAllocationsBeforeTheFailure, kMostAllocationsAfterTheFailureBegan),
                             AllocationAnchor::failureBegan};
    }
    const auto anchor = static_cast<AllocationAnchor>(allocationFault_.below(kRunWideAnchorCount));
    const bool share = anchor == AllocationAnchor::shareOfTheRun || anchor == AllocationAnchor::shareOfTheCallPaths;
    if (share) return AllocationFault{allocationFault_.word(), anchor};
    const long scale = 1L << allocationFault_.between(0, kMostAllocationScaleBits);
    return AllocationFault{1 + allocationFault_.word() % scale, anchor};
  }

  // ---- Raw damage ----

  // Mostly raw edits; now and then a table that the loader refuses or a cut header, with a few
  // edits on top.
  DamagePlan decodeDamagePlan() {
    DamagePlan plan;
    if (!damage_.oneIn(kDamagedShare)) return plan;
    if (damage_.oneIn(2)) plan.malformation = static_cast<Malformation>(damage_.between(1, static_cast<int>(Malformation::settingCut)));
    plan.headerBytes = damage_.below(kSampleTableOffset);
    plan.refusedKey = damage_.below(static_cast<int>(std::max(std::size(kCheckedConfigKeys), std::size(kCutSettings))));
    plan.hugeValue = damage_.oneIn(2);
    const int edits = plan.malformation == Malformation::none ? damage_.between(1, kMostDamageEdits) : damage_.below(2);
    for (int index = 0; index < edits; ++index) {
      Damage damage{};
      // The song the most often, then its companion file, its settings and the configuration.
      constexpr FuzzFile kDamagedFiles[] = {kSongFile, kSongFile, kSongFile, kSongFile,
                                            kCompanionFile, kCompanionFile, kSettingsFile, kConfigFile};
      damage.file = kDamagedFiles[damage_.below(std::size(kDamagedFiles))];
      damage.edit = static_cast<DamageEdit>(damage_.below(static_cast<int>(DamageEdit::remove) + 1));
      damage.place = damage_.word();
      damage.value = damage_.byte();
      damage.length = damage_.byte();
      plan.edits.push_back(damage);
    }
    return plan;
  }

  void malform(Malformation malformation) {
    switch (malformation) {
      case Malformation::none:
      case Malformation::headerCut:
      case Malformation::settingOutOfRange:
      case Malformation::settingCut: break;
      case Malformation::chainOverflow: song_.samples.assign(kChainOverflowSamples, TestSample{kMostSampleBlocks}); break;
      case Malformation::macroBelowPool:
      case Malformation::macroAbovePool: {
        const std::int64_t outside = malformation == Malformation::macroBelowPool ? kMacroPoolAddress - 1
                                                                                 : kMacroPoolAddress + kMacroPoolBytes;
        song_.version = std::max(song_.version, kFirstVersionWithMacros);
        song_.macros.push_back(TestMacro{{kNoCommands[0]}});
        song_.macro_addresses.assign(song_.macros.size(), static_cast<std::uint16_t>(kMacroPoolAddress));
        song_.macro_addresses.back() = static_cast<std::uint16_t>(outside);
        break;
      }
      case Malformation::macrosOverflowPool:
        song_.version = std::max(song_.version, kFirstVersionWithMacros);
        song_.macros.assign(kPoolOverflowMacros, TestMacro{std::vector<std::uint8_t>(kMostMacroBodyBytes, kNoCommands[0])});
        song_.macro_addresses.assign(kPoolOverflowMacros, static_cast<std::uint16_t>(kMacroPoolAddress));
        break;
      case Malformation::selfCallingMacro: {
        // The last macro, which any other may call, calls itself twice at its end: each run
        // inserts two more, until the queue overflows and the tick never ends.
        if (song_.version < kFirstVersionWithMacros || song_.macros.empty()) break;
        std::size_t poolBytes = 0;
        for (const TestMacro& macro : song_.macros) poolBytes += macro.body.size();
        const auto self = static_cast<std::uint8_t>(song_.macros.size() - 1);
        const std::uint8_t calls[] = {kCmdMacroByNumber, self, kCmdMacroByNumber, self};
        std::vector<std::uint8_t>& body = song_.macros.back().body;
        if (body.size() + std::size(calls) > kMostMacroBodyBytes || poolBytes + std::size(calls) > kMacroPoolBytes) break;
        body.insert(body.end(), std::begin(calls), std::end(calls));
        break;
      }
    }
  }

  // A setting that the player refuses put first in its file, where it counts.
  static void refuseSetting(const DamagePlan& plan, FuzzFileContents& files) {
    if (plan.malformation == Malformation::settingOutOfRange) {
      const std::string_view key = kCheckedConfigKeys[plan.refusedKey % std::size(kCheckedConfigKeys)];
      const std::string_view value = plan.hugeValue ? kValuePast32Bits : kValuePastRange;
      files[kConfigFile] = settingsEntry(key, std::string(value)) + files[kConfigFile].value_or("");
    }
    if (plan.malformation == Malformation::settingCut) {
      const CutSetting& cut = kCutSettings[plan.refusedKey % std::size(kCutSettings)];
      std::string values;
      for (int index = 0; index < cut.values; ++index) values += std::to_string(index) + " ";
      files[cut.file] = settingsEntry(cut.key, values) + files[cut.file].value_or("");
    }
  }

  static void applyDamage(const Damage& damage, FuzzFileContents& files) {
    std::optional<std::string>& file = files[damage.file];
    if (damage.edit == DamageEdit::remove) {
      file.reset();
      return;
    }
    if (!file) file.emplace();
    std::string& bytes = *file;
    const std::size_t place = bytes.size() * damage.place / kPlaceScale;
    switch (damage.edit) {
      case DamageEdit::overwrite:
        if (place < bytes.size()) bytes[place] = static_cast<char>(damage.value);
        break;
      case DamageEdit::insert: bytes.insert(place, 1, static_cast<char>(damage.value)); break;
      case DamageEdit::erase: bytes.erase(place, damage.length); break;
      case DamageEdit::truncate: bytes.resize(place); break;
      case DamageEdit::append: bytes.append(damage.length % kMostAppendedBytes, static_cast<char>(damage.value)); break;
      case DamageEdit::remove: break;
    }
  }

  FuzzChoices in_;
  FuzzChoices run_;
  FuzzChoices fault_;
  FuzzChoices allocationFault_;
  FuzzChoices damage_;
  FuzzChoices settings_;
  FuzzChoices config_;
  FuzzChoices muted_;
  FuzzChoices songEnds_;
  SongBuilder song_;
  std::vector<PlannedMacro> macros_;
  FmStreamState stream_;
  std::vector<CommandPoint> points_;
  std::vector<std::size_t> tickEnds_;
  bool loopsBack_ = false;
};

}  // namespace

DecodedSong decodeStructuredSong(std::span<const std::uint8_t> input, RawDamage damage) {
  const RunChoiceBytes runBytes = runChoiceBytesOf(input.size());
  return StructuredSongDecoder(input, runBytes).decode(damage);
}

namespace {

int scoreChoice(std::size_t inputLength) {
  const RunChoiceBytes runBytes = runChoiceBytesOf(inputLength);
  FuzzChoices choices(runChoiceWords(runBytes, kChipScoreWord));
  return choices.below(kScoreShare);
}

}  // namespace

bool isChipScore(std::size_t inputLength) { return scoreChoice(inputLength) == kChipScoreChoice; }

bool isPsgScore(std::size_t inputLength) { return scoreChoice(inputLength) == kPsgScoreChoice; }
