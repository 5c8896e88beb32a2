// The extraction run and the road of one entry: header, output path, folders, overwrite rule,
// encryption header, decoding (input pieces of INPUT_PIECE bytes, output through the decoder's 2048-byte
// buffer into pieces of WRITE_PIECE_BYTES), time stamp, the check of the entry's end, size and CRC.
//
// Every entry ends where its local header's compressed size says, whether it is extracted, passed over
// (No at the overwrite question) or a folder: the next signature is read there and nowhere else. An
// extracted entry whose data does not end with its stream (or its stream with its data) stops the run as
// damage, so no record can hide inside an entry's data behind a stream that ends early.
//
// Deflated and LZMA entries are mostly decoded ahead by worker threads (decode_ahead.h); the road is the same, only
// the decoding is done by then. Everything here runs on the main thread.
//
// An AES-encrypted entry's authentication code covers all its encrypted data: it is checked before the
// output is finished, and an entry whose code does not match leaves nothing behind (a file it was to
// replace stays as it was). Damage found before the code (data that decodes past the declared size) is
// only believed once the code has been checked: forged data is reported as forged. Any stop between
// making an AES entry's file and a code that matches drops the file, so that no unchecked data stays.
//
// An LZMA entry (method 14) gets its model and its dictionary from VirtualAlloc, sized to the entry (the
// dictionary no larger than the entry itself), and gives them back when its stream ends or the run
// stops. A dictionary above LZMA_DICTIONARY_LIMIT is refused before anything is allocated.
#include "extract.h"

#include <windows.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "../decode/aes_cipher.h"
#include "../decode/cipher.h"
#include "../decode/crc32.h"
#include "../decode/inflate.h"
#include "../decode/lzma.h"
#include "../decode/password.h"
#include "../startup/messages.h"
#include "../startup/payload.h"
#include "../startup/run_log.h"
#include "../startup/sfxhead.h"
#include "decode_ahead.h"
#include "output.h"
#include "progress.h"
#include "volumes.h"
#include "walk.h"

int extractionRunning;
Inflater inflater;
int filesExtracted;
int filesSkipped;
uint32_t crcRegister;

// Bytes of the current entry decoded so far; never more than its header declares.
static uint32_t entryOutputBytes;
// From the moment a file entry's output is opened until it is in place: a stop then leaves it unfinished.
static bool entryUnderWay;
// An AES entry's output is open and its authentication code has not matched yet: a stop now drops the
// output as a cancel drops it.
static bool entryUnverified;
// Where the entry's local header starts and where its records end (outside spanned sets).
static uint32_t entryHeaderOffset;
static uint32_t entryNextOffset;
// The entry's bytes were decoded and checked against its CRC by a worker: they are not run through it again.
static bool entryCrcChecked;
// The LZMA entry's model and dictionary, while it is decoded.
static void* lzmaMemory;

enum : uint32_t { INPUT_PIECE = INPUT_PIECE_BYTES };
static_assert((int)INFLATE_OK == (int)LZMA_GOOD, "one result stands for a good stream, whichever the decoder");

void crc32Update(const uint8_t* bytes, uint32_t n)
{
    if (!entryCrcChecked)
        crcRegister = crcRegisterUpdate(crcRegister, bytes, n);
}

// A read error in the middle of an entry: the status line names the entry first.
[[noreturn]] static void entryReadError()
{
    showStatusNow();
    readError(2);
}

// Reads up to n of the entry's bytes still unread (at least one when any are left) into to, as they
// stand in the file: the bytes read.
static uint32_t readEntryPiece(uint8_t* to, uint32_t n)
{
    if (localHeader.compressedSize <= 0)
        return 0;
    // A long entry that decodes to little output still lets the queue be looked at.
    pollWhenDue();
    if ((uint32_t)localHeader.compressedSize < n)
        n = (uint32_t)localHeader.compressedSize;
    int count = readArchive(to, n);
    if (spannedSet && count >= 0 && (uint32_t)count < n) {
        // The volume has ended: the rest of the piece comes from the next one.
        switchVolume((uint16_t)(currentDisk + 1), exeVolumes);
        if (count == 0)
            count = readArchive(to, n);
        if (count < 0)
            entryReadError();
    } else if (count != (int)n) {
        entryReadError();
    }
    localHeader.compressedSize -= count;
    return (uint32_t)count;
}

uint32_t refillInput()
{
    uint32_t count = readEntryPiece(inputBuffer, INPUT_PIECE);
    if (entryAes)
        aesDecryptBuffer(inputBuffer, count);
    else if (entryEncrypted)
        decryptBuffer(inputBuffer, count);
    return count;
}

static void checkAuthenticationCode();

// Damaged entry data. An AES entry's code is checked first (forged data is reported as such); AE-2
// entries store no CRC to quote, so their damage is reported as a damaged header: the sizes or the method
// in it do not fit the data that the code vouches for.
[[noreturn]] static void badCrc(uint32_t crc)
{
    if (entryUnverified)
        checkAuthenticationCode();
    showStatusNow();
    if (entryAes && aesRecord.version != AES_VERSION_AE1)
        fatalMessage(IDS_BAD_HEADER, loadText(IDS_BAD_HEADER));
    fatalMessage(IDS_BAD_CRC, formatMessageText(__LINE__, loadText(IDS_BAD_CRC), entryPath, (unsigned long)crc,
                                                (unsigned long)localHeader.crc32));
}

void countEntryOutput(uint32_t n)
{
    // Data that decodes to more than the declared size is damage, found before it is written.
    if (n > localHeader.uncompressedSize - entryOutputBytes)
        badCrc(crcRegister ^ 0xFFFFFFFFu);
    entryOutputBytes += n;
}

[[noreturn]] static void decoderOutOfMemory()
{
    fatalMessage(IDS_OUT_OF_MEMORY, loadText(IDS_OUT_OF_MEMORY));
}

static uint32_t readPiece(Inflater*, const uint8_t** piece)
{
    *piece = inputBuffer;
    return refillInput();
}

static void flushInflaterOutput(Inflater*)
{
    flushOutputBuffer();
}

// Spanned sets: passes over the rest of the entry's data, crossing volumes; the bytes passed over, 0
// when nothing remains.
static uint32_t skipEntryData()
{
    if (localHeader.compressedSize <= 0)
        return 0;
    long unread = localHeader.compressedSize;
    long position = seekArchive(0, SEEK_CUR);
    long end = seekArchive(0, SEEK_END);
    long available = (position < 0 || end < 0) ? -1 : end - position;
    if (available >= unread) {
        seekArchive(position + unread, SEEK_SET);
        available = unread;
    } else {
        if (available < 0)
            entryReadError();
        switchVolume((uint16_t)(currentDisk + 1), exeVolumes);
        if (available == 0) {
            end = seekArchive(0, SEEK_END);
            if (end < 0)
                entryReadError();
            available = end < unread ? end : unread;
            seekArchive(available, SEEK_SET);
        }
    }
    localHeader.compressedSize -= available;
    return (uint32_t)available;
}

static void passOverEntryData()
{
    if (spannedSet) {
        // Each round passes over at least one byte or switches to the next volume (which asks the user).
        while (skipEntryData() != 0) {
        }
    } else if (localHeader.compressedSize > 0 && seekArchive(localHeader.compressedSize, SEEK_CUR) < 0) {
        entryReadError();
    }
}

// Puts n bytes into the output buffer, flushing it each time it fills.
static void putOutput(const uint8_t* from, uint32_t n)
{
    while (n > 0) {
        uint32_t room = OUTPUT_BUFFER_SIZE - inflater.outputCount;
        uint32_t take = n < room ? n : room;
        memcpy(outputBuffer + inflater.outputCount, from, take);
        inflater.outputCount += take;
        from += take;
        n -= take;
        if (inflater.outputCount == OUTPUT_BUFFER_SIZE)
            flushOutputBuffer();
    }
}

// A stored entry: the input pieces go into the output buffer as they are.
static void copyStored()
{
    for (;;) {
        uint32_t n = refillInput();
        if (n == 0)
            return;
        putOutput(inputBuffer, n);
    }
}

// An entry that a worker has decoded and checked: its data is passed over, its bytes go out as decoded
// ones would, and after a deflated one the window is left as inflating it here would have left it (the
// entry's last bytes from position 0 on, wrapped; what lies beyond them untouched), for an entry that
// reads back into it.
static void writeDecodedEntry(const DecodedEntry& decoded, bool deflated)
{
    passOverEntryData();
    localHeader.compressedSize = 0;
    entryCrcChecked = true;
    crcRegister = localHeader.crc32 ^ 0xFFFFFFFFu;
    putOutput(decoded.bytes, decoded.size);
    if (!deflated) {
        releaseDecodedEntry();
        return;
    }
    uint32_t size = decoded.size;
    uint32_t end = size % INFLATE_WINDOW_SIZE;
    if (size < INFLATE_WINDOW_SIZE) {
        memcpy(inflateWindow, decoded.bytes, size);
    } else {
        const uint8_t* lastWindow = decoded.bytes + size - end;
        memcpy(inflateWindow, lastWindow, end);
        memcpy(inflateWindow + end, lastWindow - INFLATE_WINDOW_SIZE + end, INFLATE_WINDOW_SIZE - end);
    }
    inflater.windowPos = (uint16_t)end;
    inflater.lastByte = decoded.lastByte;
    releaseDecodedEntry();
}

static uint32_t readLzmaPiece(LzmaDecoder*, const uint8_t** piece)
{
    *piece = inputBuffer;
    return refillInput();
}

static void writeLzmaPiece(LzmaDecoder*, const uint8_t* bytes, uint32_t n)
{
    putOutput(bytes, n);
}

static void releaseLzmaMemory()
{
    if (lzmaMemory)
        VirtualFree(lzmaMemory, 0, MEM_RELEASE);
    lzmaMemory = nullptr;
}

// An LZMA entry: its header, then memory for it, then its stream. The result is the decoder's (LZMA_GOOD
// or a kind of damage). The output flows as inflate's does, so sizes, progress and cancel work alike.
static int decodeLzma()
{
    LzmaDecoder decoder;
    memset(&decoder, 0, sizeof decoder);
    decoder.readInput = readLzmaPiece;
    decoder.writeOutput = writeLzmaPiece;
    int result = lzmaReadHeader(&decoder);
    if (result != LZMA_GOOD)
        return result;
    uint32_t dictionaryBytes = lzmaDictionaryBytes(&decoder.properties, localHeader.uncompressedSize);
    if (dictionaryBytes > LZMA_DICTIONARY_LIMIT) {
        // Forged properties are reported as forged: an AES entry's code comes first.
        if (entryUnverified)
            checkAuthenticationCode();
        showStatusNow();
        fatalMessage(IDS_DICTIONARY_TOO_LARGE, formatMessageText(__LINE__, loadText(IDS_DICTIONARY_TOO_LARGE), entryPath,
                                                                 (unsigned long)(LZMA_DICTIONARY_LIMIT >> 20)));
    }
    uint32_t modelBytes = lzmaProbabilityBytes(&decoder.properties);
    lzmaMemory = VirtualAlloc(nullptr, modelBytes + dictionaryBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!lzmaMemory)
        decoderOutOfMemory();
    decoder.probabilities = (uint16_t*)lzmaMemory;
    decoder.dictionary = (uint8_t*)lzmaMemory + modelBytes;
    decoder.dictionaryBytes = dictionaryBytes;
    result = lzmaDecode(&decoder, localHeader.uncompressedSize, (localHeader.flags & LZMA_FLAG_END_MARKER) != 0);
    releaseLzmaMemory();
    return result;
}

// An AES entry: the rest of its encrypted data (after a stream that ended early) is added to the code
// too, then the stored code is read from after the data and compared. A mismatch stops the run and
// drops the entry's output.
static void checkAuthenticationCode()
{
    while (refillInput() != 0) {
    }
    uint8_t code[AES_CODE_BYTES];
    localHeader.compressedSize = AES_CODE_BYTES;
    for (uint32_t got = 0; got < AES_CODE_BYTES;) {
        uint32_t n = readEntryPiece(code + got, AES_CODE_BYTES - got);
        if (n == 0)
            entryReadError();
        got += n;
    }
    bool matches = aesCodeMatches(code);
    aesEndEntry();
    if (matches) {
        entryUnverified = false;
    } else {
        showStatusNow();
        fatalMessage(IDS_BAD_AUTHENTICATION, formatMessageText(__LINE__, loadText(IDS_BAD_AUTHENTICATION), entryPath));
    }
}

// After decoding: the entry's data must be its stream and nothing else, and decode to its declared size,
// so that the next record is read where the entry's declared data ends and nowhere else. A decoder error,
// a stream that ends before the declared data does (bytes the decoder fetched but the stream did not use
// count too, so do bytes never fetched), and another size than declared are damage, reported as a CRC
// error is; the CRC comes last (AE-2 entries store none). dataLeft: declared data was never fetched.
static void checkEntryEnd(int decodeResult, bool inflated, bool dataLeft)
{
    uint32_t crc = crcRegister ^ 0xFFFFFFFFu;
    if (decodeResult != INFLATE_OK)
        badCrc(crc);
    if (dataLeft || (inflated && inflateUnusedInput(&inflater) != 0))
        badCrc(crc);
    if (entryOutputBytes != localHeader.uncompressedSize)
        badCrc(crc);
    bool crcStored = !entryAes || aesRecord.version == AES_VERSION_AE1;
    if (crcStored && crc != localHeader.crc32)
        badCrc(crc);
}

static void decodeEntryData()
{
    // Both the stored copy and inflate fill outputBuffer and count its bytes in inflater.outputCount.
    inflater.readInput = readPiece;
    inflater.flushOutputBuffer = flushInflaterOutput;
    inflater.window = inflateWindow;
    inflater.outputBuffer = outputBuffer;
    inflater.outputCount = 0;
    crcRegister = 0xFFFFFFFFu;
    entryOutputBytes = 0;
    entryCrcChecked = false;
    int result = INFLATE_OK;
    bool inflated = false;
    uint16_t method = entryAes ? aesRecord.method : localHeader.method;
    DecodedEntry decoded;
    if (localHeader.compressedSize != 0 && !entryEncrypted && (method == 8 || method == LZMA_METHOD)
        && takeDecodedEntry(entryHeaderOffset, entryNextOffset, &decoded)) {
        writeDecodedEntry(decoded, method == 8);
    } else if (localHeader.compressedSize != 0) {
        if (method == 0) {
            copyStored();
        } else if (method == 8) {
            result = inflate(&inflater);
            if (result == INFLATE_NO_MEMORY)
                decoderOutOfMemory();
            inflated = true;
        } else if (method == LZMA_METHOD) {
            result = decodeLzma();
        } else {
            showStatusNow();
            fatalMessage(IDS_UNSUPPORTED_METHOD, loadText(IDS_UNSUPPORTED_METHOD));
        }
    }
    bool dataLeft = localHeader.compressedSize != 0;
    if (entryAes)
        checkAuthenticationCode();
    filesExtracted++;
    finishOutput();
    setOutputFileTime();
    closeOutputFile();
    checkEntryEnd(result, inflated, dataLeft);
}

// Opens the output file of a file entry: true; false when the entry is to be passed over (No at the
// overwrite question, or /NOOVERWRITE). Without encryption one call makes a new file, and only a name that
// is there brings the question (or, with overwriteWithoutAsking, the file is replaced). An encrypted entry
// is asked about first, then its password is checked, and only then is anything created.
static bool openEntryOutput()
{
    if (!overwriteWithoutAsking && !entryEncrypted && createNewOutputFile())
        return true;
    bool taken = !overwriteWithoutAsking && (!entryEncrypted || pathExists(entryPath));
    // /NOOVERWRITE keeps what is there without a question, in the dialog and unattended alike, unless the
    // user ticked the dialog's check box after all.
    if (taken && runSwitches.overwrite == OVERWRITE_NEVER)
        return false;
    if (taken && !confirmOverwrite())
        return false;
    EncryptionCheck check = entryEncrypted ? checkEncryptionHeader() : ENCRYPTION_ACCEPTED;
    if (check != ENCRYPTION_ACCEPTED) {
        showStatusNow();
        int id = check == ENCRYPTION_UNSUPPORTED ? IDS_UNSUPPORTED_METHOD
                 : check == ENCRYPTION_TOO_SHORT ? IDS_BAD_HEADER
                 : storedPassword                ? IDS_WRONG_PASSWORD
                                                 : IDS_NO_PASSWORD;
        fatalMessage(id, loadText(id));
    }
    createOutputFile();
    return true;
}

void extractEntry()
{
    entryHeaderOffset = spannedSet ? 0 : (uint32_t)(seekArchive(0, SEEK_CUR) - 4);
    readLocalHeader();
    if (!spannedSet) {
        entryNextOffset = (uint32_t)seekArchive(0, SEEK_CUR) + (uint32_t)localHeader.compressedSize
                          + (entryHasDescriptor ? 16 : 0);
    }
    uint32_t length = (uint32_t)wcslen(entryPath);
    if (length > 0 && (entryPath[length - 1] == L'/' || entryPath[length - 1] == L'\\')) {
        createFolders();
        logEvent(L"folder", entryPath);
        // Whatever a folder entry holds or declares, its data is no record: it is passed over.
        passOverEntryData();
    } else {
        buildOutputPath();
        showStatus();
        createFolders();
        if (!openEntryOutput()) {
            filesSkipped++;
            logEvent(L"kept", entryPath);
            passOverEntryData();
        } else {
            entryUnderWay = true;
            entryUnverified = entryAes;
            decodeEntryData();
            putOutputInPlace();
            entryUnderWay = false;
            logEvent(L"written", entryPath);
        }
    }
    if (entryHasDescriptor && seekArchive(16, SEEK_CUR) < 0)
        entryReadError();
    pollWhenDue();
}

// Positions the archive at its first record and walks it.
static void runWalk()
{
    SetCursor(waitCursor);
    beginProgress();
    beginOutputRun();
    long start = (long)parameterBlock.archiveOffset;
    if (spannedSet) {
        switchVolume(1, exeVolumes);
        // With .ZIP volumes the walk starts at byte 0 of volume 1.
        if (exeVolumes && seekArchive(start, SEEK_SET) != start)
            fatalMessage(IDS_IO_ERROR, loadText(IDS_IO_ERROR));
    } else if (seekArchive(start, SEEK_SET) != start) {
        fatalMessage(IDS_IO_ERROR, loadText(IDS_IO_ERROR));
    } else {
        startDecodingAhead((uint32_t)start);
    }
    walkArchive();
    // The last entry is named, and a click during it still asks.
    showStatusNow();
    pollNow();
}

ExtractStatus extractAll()
{
    extractionRunning = 1;
    filesSkipped = 0;
    entryUnderWay = false;
    entryUnverified = false;
    entryCrcChecked = false;
    runOutcome = OUTCOME_SUCCESS;
    volatile ExtractStatus status = EXTRACT_DONE;
    // A stop returns here with its value: 1 from an overwrite question, 2 otherwise (the stop itself
    // has set the outcome).
    switch (setjmp(unwindPoint)) {
    case 0:
        runWalk();
        break;
    case 1:
        runOutcome = OUTCOME_STOPPED;
        status = EXTRACT_CANCELLED;
        break;
    default:
        status = EXTRACT_STOPPED;
        break;
    }
    stopDecodingAhead();
    // A cancel, or a stop in an AES entry before its authentication code matched, leaves nothing of the
    // entry at hand; after any other failure what was written of it stays.
    bool cancelled = status != EXTRACT_DONE && runOutcome == OUTCOME_STOPPED;
    bool dropped = cancelled || entryUnverified;
    if (status != EXTRACT_DONE) {
        releaseDecoderTables(&inflater);
        releaseLzmaMemory();
        if (entryUnderWay)
            logEvent(cancelled ? L"cancelled" : L"failed", entryPath);
        if (dropped)
            dropPendingOutput();
        else
            writePendingOutput();
    }
    endOutputRun(dropped && entryUnderWay);
    SetCursor(arrowCursor);
    extractionRunning = 0;
    wipeKeys();
    aesCloseProviders();
    return status;
}
