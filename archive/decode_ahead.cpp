// Decoding entries ahead of the writer: deflated and LZMA entries.
//
// ZIP facts relied on: a local header is 50 4B 03 04 and 26 fixed bytes (flags at 2, method at 4, CRC at
// 10, compressed size at 14, uncompressed size at 18, name length at 22, extra length at 24), then the name,
// the extra field and the entry's data; flag bit 0 marks encryption, flag bit 3 a 16-byte data descriptor
// after the data (the run passes over it as the walk does). Entries are independent, except that a deflate
// distance may reach back before the entry into what earlier entries left in the window.
//
// Threads and what they touch:
// - The main thread (the extraction run) starts and stops the workers and takes decoded entries in archive
//   order (startDecodingAhead, takeDecodedEntry, releaseDecodedEntry, stopDecodingAhead).
// - Each worker thread scouts the next local header and decodes the entry into memory, through its own
//   handle of the file and its own decoder (AheadWorker: touched by that worker only).
// - Under aheadLock: the scout's position and the entry it holds back (scout*), the ring of jobs (jobFirst,
//   jobCount, each job's `state`), bytesReserved, who waits (mainWaiting, roomWaiters) and `stopping` (also
//   read without the lock by workers, which only need to see it eventually).
// Under Wine every event call is a round trip to the wine server, which the main thread needs for every
// file it writes: events are set only for a thread that waits, and workers waiting for room are woken
// once a quarter of the ring is free, not at every entry. A job's other fields and memory belong to its worker while its
//   state is JOB_DECODING and to the main thread afterwards.
#include "decode_ahead.h"

#include <windows.h>
#include <setjmp.h>
#include <string.h>

#include "../decode/crc32.h"
#include "../decode/inflate.h"
#include "../decode/lzma.h"
#include "../startup/payload.h"
#include "../startup/payload_format.h"
#include "../startup/sfxhead.h"
#include "progress.h"

namespace {

enum JobState : LONG { JOB_DECODING, JOB_DONE, JOB_FAILED };

enum : uint32_t { LOCAL_HEADER_BYTES = 30, DESCRIPTOR_BYTES = 16 };

struct ScoutedEntry {
    uint32_t headerOffset;
    uint32_t dataOffset;
    uint32_t compressedSize;
    uint32_t size;
    uint32_t crc;
    uint32_t modelBytes; // an LZMA entry's probabilities
    uint16_t method;
    uint16_t flags;
};

struct AheadJob {
    ScoutedEntry entry;
    uint8_t* memory; // an LZMA entry's model, the compressed data, the decoded bytes (also its dictionary)
    uint32_t reserved;
    uint32_t produced;
    uint16_t lastByte;
    volatile LONG state;
};

struct AheadWorker {
    HANDLE thread;
    HANDLE file;
    jmp_buf unwind;
    AheadJob* job;
    Inflater inflater;
    LzmaDecoder lzma;
    bool inputGiven;
    uint8_t window[INFLATE_WINDOW_SIZE];
    uint8_t outputBuffer[OUTPUT_BUFFER_SIZE];
};

CRITICAL_SECTION aheadLock;
HANDLE roomEvent; // manual reset; set when room is freed for waiting scouts, or at the stop
HANDLE jobEvent;  // automatic reset; set when a job is finished while the main thread waits
AheadWorker workers[AHEAD_WORKERS_MAX];
uint32_t workerCount;

uint32_t scoutOffset;
bool scoutEnded;
bool scoutHolding; // scoutHeld is scouted and waits for room
ScoutedEntry scoutHeld;
AheadJob jobs[AHEAD_JOBS];
uint32_t jobFirst;
uint32_t jobCount;
uint32_t bytesReserved;
bool mainWaiting;
uint32_t roomWaiters;
volatile LONG stopping;

// Main thread only: the job taken last, until it is released.
AheadJob* takenJob;

AheadJob* jobAt(uint32_t i)
{
    return &jobs[(jobFirst + i) % AHEAD_JOBS];
}

// The number of workers: one per processor but the main thread's, or what AKSFX_DECODE_THREADS asks (a
// number of workers, 0 for none, or "cores").
uint32_t workersWanted()
{
    wchar_t text[8];
    DWORD n = GetEnvironmentVariableW(L"AKSFX_DECODE_THREADS", text, 8);
    if (n >= 8)
        return 0;
    uint32_t count = 0;
    if (n == 0 || lstrcmpiW(text, L"cores") == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        count = info.dwNumberOfProcessors > 1 ? info.dwNumberOfProcessors - 1 : 0;
    } else {
        for (DWORD i = 0; i < n && text[i] >= L'0' && text[i] <= L'9'; i++)
            count = count * 10 + (uint32_t)(text[i] - L'0');
    }
    return count < (uint32_t)AHEAD_WORKERS_MAX ? count : (uint32_t)AHEAD_WORKERS_MAX;
}

// A worker's handle is its own, and so is its file pointer. Under Wine a ReadFile at an offset given in an
// OVERLAPPED is a round trip to the wine server (measured: about 110 us against 8 us for moving the pointer
// and reading), which every thread of the process then waits behind.
bool readAt(HANDLE file, uint32_t offset, void* buffer, uint32_t n)
{
    DWORD got = 0;
    return SetFilePointer(file, (LONG)offset, nullptr, FILE_BEGIN) == offset && ReadFile(file, buffer, n, &got, nullptr)
           && got == n;
}

// ---- The scout (a worker, under aheadLock) ----

// Reads the local header at scoutOffset and moves past its entry: true with an entry worth decoding
// ahead in *entry. Anything but a local header (the central directory, damage, the end of the file) ends
// the scouting; the main thread's walk judges it.
bool scoutNext(HANDLE file, ScoutedEntry* entry)
{
    uint8_t header[LOCAL_HEADER_BYTES];
    if (!readAt(file, scoutOffset, header, LOCAL_HEADER_BYTES) || memcmp(header, localHeaderSignature, 4) != 0) {
        scoutEnded = true;
        return false;
    }
    uint16_t flags = readLe16(header + 6);
    uint32_t nameLength = readLe16(header + 26);
    uint64_t dataOffset = (uint64_t)scoutOffset + LOCAL_HEADER_BYTES + nameLength + readLe16(header + 28);
    entry->headerOffset = scoutOffset;
    entry->dataOffset = (uint32_t)dataOffset;
    entry->method = readLe16(header + 8);
    entry->flags = flags;
    entry->modelBytes = 0;
    entry->crc = readLe32(header + 14);
    entry->compressedSize = readLe32(header + 18);
    entry->size = readLe32(header + 22);
    uint64_t next = dataOffset + entry->compressedSize + ((flags & 8) ? (uint32_t)DESCRIPTOR_BYTES : 0u);
    if (next > 0x7FFFFFFFu) {
        scoutEnded = true;
        return false;
    }
    scoutOffset = (uint32_t)next;
    uint8_t last = 0;
    bool folder = nameLength == 0 || !readAt(file, entry->headerOffset + LOCAL_HEADER_BYTES + nameLength - 1, &last, 1)
                  || last == '/' || last == '\\';
    if (folder || (flags & 1) || entry->compressedSize == 0 || entry->size == 0
        || entry->compressedSize > AHEAD_ENTRY_MAX || entry->size > AHEAD_ENTRY_MAX)
        return false;
    if (entry->method == LZMA_METHOD) {
        // Properties that are damaged or ask for too large a dictionary are the main thread's to report.
        uint8_t head[LZMA_HEADER_BYTES + LZMA_PROPERTIES_BYTES];
        LzmaProperties properties;
        if (entry->compressedSize < sizeof head || !readAt(file, entry->dataOffset, head, sizeof head)
            || lzmaParseProperties(head, &properties) != LZMA_GOOD
            || lzmaDictionaryBytes(&properties, entry->size) > LZMA_DICTIONARY_LIMIT)
            return false;
        entry->modelBytes = lzmaProbabilityBytes(&properties);
        return true;
    }
    return entry->method == 8;
}

uint32_t memoryFor(const ScoutedEntry& entry)
{
    return entry.modelBytes + entry.compressedSize + entry.size;
}

uint8_t* compressedData(const AheadJob* job)
{
    return job->memory + job->entry.modelBytes;
}

uint8_t* decodedData(const AheadJob* job)
{
    return job->memory + job->entry.modelBytes + job->entry.compressedSize;
}

// Waits for the next entry to decode and makes it a job; null when there is none (the scouting has ended,
// or the run stops).
AheadJob* claimJob(AheadWorker* w)
{
    AheadJob* job = nullptr;
    EnterCriticalSection(&aheadLock);
    while (!stopping) {
        if (!scoutHolding) {
            if (scoutEnded)
                break;
            scoutHolding = scoutNext(w->file, &scoutHeld);
            continue;
        }
        uint32_t need = memoryFor(scoutHeld);
        if (jobCount < AHEAD_JOBS && (jobCount == 0 || bytesReserved + need <= AHEAD_BYTES_MAX)) {
            job = jobAt(jobCount++);
            job->entry = scoutHeld;
            job->reserved = need;
            job->memory = nullptr;
            job->produced = 0;
            job->state = JOB_DECODING;
            bytesReserved += need;
            scoutHolding = false;
            break;
        }
        ResetEvent(roomEvent);
        roomWaiters++;
        LeaveCriticalSection(&aheadLock);
        WaitForSingleObject(roomEvent, INFINITE);
        EnterCriticalSection(&aheadLock);
        roomWaiters--;
    }
    LeaveCriticalSection(&aheadLock);
    return job;
}

void finishJob(AheadJob* job, bool ok)
{
    EnterCriticalSection(&aheadLock);
    job->state = ok ? JOB_DONE : JOB_FAILED;
    if (mainWaiting) {
        mainWaiting = false;
        SetEvent(jobEvent);
    }
    LeaveCriticalSection(&aheadLock);
}

// ---- Decoding one job (a worker, without the lock) ----

// The entry's whole data in one piece.
uint32_t giveInput(AheadWorker* w, const uint8_t** piece)
{
    if (stopping)
        longjmp(w->unwind, 1);
    if (w->inputGiven)
        return 0;
    w->inputGiven = true;
    *piece = compressedData(w->job);
    return w->job->entry.compressedSize;
}

uint32_t workerInput(Inflater* z, const uint8_t** piece)
{
    return giveInput((AheadWorker*)z->owner, piece);
}

uint32_t workerLzmaInput(LzmaDecoder* decoder, const uint8_t** piece)
{
    return giveInput((AheadWorker*)decoder->owner, piece);
}

// Collects decoded bytes; more than the declared size is damage, left to the main thread. An LZMA entry's
// dictionary is its place among the decoded bytes already.
void collectDecoded(AheadWorker* w, const uint8_t* bytes, uint32_t n)
{
    AheadJob* job = w->job;
    if (stopping || n > job->entry.size - job->produced)
        longjmp(w->unwind, 1);
    uint8_t* to = decodedData(job) + job->produced;
    if (to != bytes)
        memcpy(to, bytes, n);
    job->produced += n;
}

void workerLzmaOutput(LzmaDecoder* decoder, const uint8_t* bytes, uint32_t n)
{
    collectDecoded((AheadWorker*)decoder->owner, bytes, n);
}

void workerFlush(Inflater* z)
{
    AheadWorker* w = (AheadWorker*)z->owner;
    collectDecoded(w, w->outputBuffer, z->outputCount);
    z->outputCount = 0;
}

// An LZMA entry decodes with the decoded bytes as its dictionary, which then never wraps.
bool decodeLzmaJob(AheadWorker* w, AheadJob* job)
{
    LzmaDecoder* decoder = &w->lzma;
    memset(decoder, 0, sizeof *decoder);
    decoder->readInput = workerLzmaInput;
    decoder->writeOutput = workerLzmaOutput;
    decoder->owner = w;
    if (lzmaReadHeader(decoder) != LZMA_GOOD || lzmaProbabilityBytes(&decoder->properties) != job->entry.modelBytes)
        return false;
    decoder->probabilities = (uint16_t*)job->memory;
    decoder->dictionary = decodedData(job);
    decoder->dictionaryBytes = job->entry.size;
    bool marker = (job->entry.flags & LZMA_FLAG_END_MARKER) != 0;
    return lzmaDecode(decoder, job->entry.size, marker) == LZMA_GOOD && lzmaUnusedInput(decoder) == 0;
}

bool decodeJob(AheadWorker* w, AheadJob* job)
{
    const ScoutedEntry& entry = job->entry;
    job->memory = (uint8_t*)HeapAlloc(GetProcessHeap(), 0, job->reserved);
    if (!job->memory || !readAt(w->file, entry.dataOffset, compressedData(job), entry.compressedSize))
        return false;
    job->lastByte = compressedData(job)[entry.compressedSize - 1];
    w->inputGiven = false;
    if (entry.method == LZMA_METHOD) {
        if (!decodeLzmaJob(w, job))
            return false;
        return job->produced == entry.size && crc32Of(decodedData(job), entry.size) == entry.crc;
    }
    Inflater* z = &w->inflater;
    z->readInput = workerInput;
    z->flushOutputBuffer = workerFlush;
    z->owner = w;
    z->window = w->window;
    z->outputBuffer = w->outputBuffer;
    z->outputCount = 0;
    z->lastByte = 0;
    if (inflate(z) != INFLATE_OK || inflateUnusedInput(z) != 0 || z->readBeforeStart)
        return false;
    collectDecoded(w, w->outputBuffer, z->outputCount);
    return job->produced == entry.size && crc32Of(decodedData(job), entry.size) == entry.crc;
}

DWORD WINAPI workerMain(void* parameter)
{
    AheadWorker* w = (AheadWorker*)parameter;
    for (;;) {
        AheadJob* job = claimJob(w);
        if (!job)
            return 0;
        w->job = job;
        if (setjmp(w->unwind) == 0) {
            finishJob(job, decodeJob(w, job));
        } else {
            releaseDecoderTables(&w->inflater);
            finishJob(job, false);
        }
    }
}

// ---- The main thread ----

// Whether a scout waiting with the entry it holds should look again: the ring is empty, or a quarter of
// it is free and the entry fits the memory bound.
bool roomForWaiters()
{
    if (jobCount == 0)
        return true;
    if (jobCount > AHEAD_JOBS - AHEAD_JOBS / 4)
        return false;
    return !scoutHolding || bytesReserved + memoryFor(scoutHeld) <= AHEAD_BYTES_MAX;
}

// Frees the oldest job (finished); with the lock held.
void freeFirstJob()
{
    AheadJob* job = jobAt(0);
    if (job->memory)
        HeapFree(GetProcessHeap(), 0, job->memory);
    job->memory = nullptr;
    bytesReserved -= job->reserved;
    jobFirst = (jobFirst + 1) % AHEAD_JOBS;
    jobCount--;
    if (roomWaiters > 0 && roomForWaiters())
        SetEvent(roomEvent);
}

// Waits until the oldest job is finished; the message queue is looked at meanwhile (a cancel leaves from
// here, with the lock not held).
void waitForFirstJob()
{
    for (;;) {
        EnterCriticalSection(&aheadLock);
        bool decoding = jobAt(0)->state == JOB_DECODING;
        mainWaiting = decoding;
        LeaveCriticalSection(&aheadLock);
        if (!decoding)
            return;
        WaitForSingleObject(jobEvent, POLL_INTERVAL_MS);
        pollWhenDue();
    }
}

void releaseAheadObjects()
{
    if (roomEvent)
        CloseHandle(roomEvent);
    if (jobEvent)
        CloseHandle(jobEvent);
    roomEvent = jobEvent = nullptr;
    DeleteCriticalSection(&aheadLock);
}

} // namespace

void startDecodingAhead(uint32_t start)
{
    takenJob = nullptr;
    workerCount = 0;
    uint32_t wanted = workersWanted();
    if (wanted == 0)
        return;
    InitializeCriticalSection(&aheadLock);
    roomEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    jobEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    scoutOffset = start;
    scoutEnded = false;
    scoutHolding = false;
    jobFirst = jobCount = bytesReserved = roomWaiters = 0;
    mainWaiting = false;
    stopping = 0;
    if (!roomEvent || !jobEvent)
        wanted = 0;
    for (uint32_t i = 0; i < wanted; i++) {
        AheadWorker* w = &workers[workerCount];
        memset(&w->inflater, 0, sizeof w->inflater);
        w->file = CreateFileW(programPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (w->file == INVALID_HANDLE_VALUE)
            break;
        w->thread = CreateThread(nullptr, 0, workerMain, w, CREATE_SUSPENDED, nullptr);
        if (!w->thread) {
            CloseHandle(w->file);
            break;
        }
        // Workers fill the time the main thread leaves; they must not take it from the writing.
        SetThreadPriority(w->thread, THREAD_PRIORITY_LOWEST);
        ResumeThread(w->thread);
        workerCount++;
    }
    if (workerCount == 0)
        releaseAheadObjects();
}

bool takeDecodedEntry(uint32_t headerOffset, uint32_t nextOffset, DecodedEntry* decoded)
{
    if (workerCount == 0)
        return false;
    for (;;) {
        EnterCriticalSection(&aheadLock);
        if (jobCount == 0 || jobAt(0)->entry.headerOffset > headerOffset) {
            // No job for this entry. A scout that has not passed it yet skips it: the main thread
            // decodes it now.
            if (!scoutEnded && (scoutHolding ? scoutHeld.headerOffset : scoutOffset) <= headerOffset) {
                scoutHolding = false;
                scoutOffset = nextOffset;
            }
            LeaveCriticalSection(&aheadLock);
            return false;
        }
        LeaveCriticalSection(&aheadLock);
        waitForFirstJob();
        AheadJob* job = jobAt(0);
        if (job->entry.headerOffset == headerOffset && job->state == JOB_DONE) {
            takenJob = job;
            decoded->bytes = decodedData(job);
            decoded->size = job->entry.size;
            decoded->lastByte = job->lastByte;
            return true;
        }
        // A job of an entry passed over (kept, or a folder) or one that failed: freed.
        bool ours = job->entry.headerOffset == headerOffset;
        EnterCriticalSection(&aheadLock);
        freeFirstJob();
        LeaveCriticalSection(&aheadLock);
        if (ours)
            return false;
    }
}

void releaseDecodedEntry()
{
    if (!takenJob)
        return;
    takenJob = nullptr;
    EnterCriticalSection(&aheadLock);
    freeFirstJob();
    LeaveCriticalSection(&aheadLock);
}

void stopDecodingAhead()
{
    if (workerCount == 0)
        return;
    EnterCriticalSection(&aheadLock);
    stopping = 1;
    SetEvent(roomEvent);
    LeaveCriticalSection(&aheadLock);
    for (uint32_t i = 0; i < workerCount; i++) {
        if (workers[i].thread) {
            WaitForSingleObject(workers[i].thread, INFINITE);
            CloseHandle(workers[i].thread);
            CloseHandle(workers[i].file);
            workers[i].thread = nullptr;
        }
    }
    while (jobCount > 0)
        freeFirstJob();
    releaseAheadObjects();
    workerCount = 0;
    takenJob = nullptr;
}
