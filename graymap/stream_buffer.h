// Direct access to a stdio stream's buffer, where the C library makes it
// public: glibc's FILE fields are part of its interface, and its own getc
// and putc macros work on them. The plain reader scans the buffer in place,
// and a raw row is converted straight from or into it, which saves a copy
// through a row-sized piece. Elsewhere these find no room, and the layer
// takes the portable path through fread, fwrite and getc.
#ifndef GRAYMAP_STREAM_BUFFER_H
#define GRAYMAP_STREAM_BUFFER_H

#include <cstddef>
#include <cstdio>

// The next length bytes of the stream, taken, if its buffer holds them
// all; else null, and nothing taken.
inline const unsigned char* take_buffered_input(FILE* in, std::size_t length) {
#ifdef __GLIBC__
    if (static_cast<std::size_t>(in->_IO_read_end - in->_IO_read_ptr) >= length) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in->_IO_read_ptr);
        in->_IO_read_ptr += length;
        return bytes;
    }
#else
    (void)in;
    (void)length;
#endif
    return nullptr;
}

// Room for the next length bytes of the stream, counted as written, if its
// buffer has that much room; else null. A stream that is unbuffered or
// line-buffered never has room here, so it keeps its own flushing.
inline unsigned char* take_buffered_output(FILE* out, std::size_t length) {
#ifdef __GLIBC__
    if (static_cast<std::size_t>(out->_IO_write_end - out->_IO_write_ptr) >= length) {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(out->_IO_write_ptr);
        out->_IO_write_ptr += length;
        return bytes;
    }
#else
    (void)out;
    (void)length;
#endif
    return nullptr;
}

// Reads a stream's characters one at a time, straight from its buffer,
// holding the place in registers, and calls getc only to refill; getc
// itself would store its place back to the stream after every character.
// Where the buffer is not public the cursor is always empty and every
// character comes from getc.
class PlainCursor {
public:
    explicit PlainCursor(FILE* in) : in_(in) { load(); }
    // Hands the place back to the stream; call it before anything else reads.
    void sync() {
#ifdef __GLIBC__
        in_->_IO_read_ptr = const_cast<char*>(next_);
#endif
    }
    // The characters the buffer still holds, for a reader that takes many
    // at once; skip moves past those it took.
    const char* rest(std::size_t* length) const {
        *length = static_cast<std::size_t>(end_ - next_);
        return next_;
    }
    void skip(std::size_t length) { next_ += length; }
    int next() {
        if (next_ < end_) return static_cast<unsigned char>(*next_++);
        sync();
#ifdef _WIN32
        const int c = getc(in_);
#else
        const int c = getc_unlocked(in_);  // nothing else reads the stream meanwhile
#endif
        load();
        return c;
    }

private:
    void load() {
#ifdef __GLIBC__
        next_ = in_->_IO_read_ptr;
        end_ = in_->_IO_read_end;
#endif
    }
    FILE* in_;
    const char* next_ = nullptr;
    const char* end_ = nullptr;
};

#endif
