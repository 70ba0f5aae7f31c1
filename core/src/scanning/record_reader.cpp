// The reader of the single passes over a whole text (see record_reader.hpp).

#include "scanning/record_reader.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "bytes/pass_reading.hpp"
#include "kernels/kernel_registry.hpp"

namespace ruvel::detail {

RecordReader::RecordReader(const ByteBuffer* text, std::int64_t start, std::uint8_t delimiter, bool skipsHeader,
                           std::int64_t blockBytes)
    : text_(text) {
    const std::uint8_t* base = text != nullptr ? text->base() : nullptr;
    end_ = base != nullptr ? text->count() : 0;
    start_ = std::clamp<std::int64_t>(start, 0, end_);
    scanner_.delimiter = delimiter;
    scanner_.quote = quoteByte;
    headerPending_ = skipsHeader;
    if (start_ >= end_) {
        finished_ = true;
        return;
    }
    if (blockBytes >= 0) reads_ = text->reads();
    blockBytes = chosenBlockBytes(blockBytes, reads_.get());
    if (blockBytes > 0) {
        capacity_ = blockBytes;
        block_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(blockBytes));
        data_ = block_.get();
        offset_ = start_;
        fill();
    } else {
        wholeText();
        pos_ = start_;
    }
}

RecordReader::~RecordReader() = default;

void RecordReader::wholeText() {
    data_ = text_->base();
    offset_ = 0;
    length_ = end_;
}

// Copies the text that follows the window into the rest of the block.
void RecordReader::fill() {
    const std::int64_t from = offset_ + length_;
    const std::int64_t wanted = std::min(capacity_ - length_, end_ - from);
    if (wanted <= 0) return;
    const std::int64_t got =
        copyText(*text_, reads_.get(), from, std::span(block_.get() + length_, static_cast<std::size_t>(wanted)));
    length_ += got;
    if (got < wanted) end_ = from + got;
}

void RecordReader::moveOn(std::int64_t keep) {
    // The block at its end; the whole text, once the bytes to keep fit in the block again.
    if (!block_ || !(pos_ >= length_ || (data_ != block_.get() && pos_ - keep < capacity_))) return;
    const std::int64_t before = offset_;
    const std::int64_t kept = pos_ - keep;
    if (kept < capacity_) {
        std::memmove(block_.get(), data_ + keep, static_cast<std::size_t>(kept));
        data_ = block_.get();
        offset_ = before + keep;
        length_ = kept;
        fill();
    } else {
        wholeText();
    }
    // Offsets within the window shift with it.
    const std::int64_t shift = offset_ - before;
    if (carried_ > 0) starts_[0] -= shift;
    pos_ -= shift;
}

std::int64_t RecordReader::next(std::int64_t most) {
    most = std::max<std::int64_t>(most, 1);
    const auto scan = kernels::scanner().wide;
    while (!finished_) {
        moveOn(carried_ > 0 ? starts_[0] : pos_);
        const std::int64_t header = headerPending_ ? 1 : 0;
        const std::int64_t room = most + header + 1;
        if (static_cast<std::int64_t>(starts_.size()) < room) starts_.resize(static_cast<std::size_t>(room));
        kernels::StartsOut<std::int64_t> out{starts_.data() + carried_, room - carried_};
        pos_ = scan(scanner_, data_, pos_, length_, out);
        const std::int64_t total = carried_ + out.count;
        // A scan that filled the room with the start of a one-byte last record has also reached
        // the end of the text: that record waits for the next call, so that no more than `most`
        // are given.
        const bool done = pos_ >= length_ && reachesEnd() && total - header <= most;
        // The records whose end is known: all at the end of the text, otherwise all but the last
        // one started, which goes on into the next window.
        const std::int64_t complete = std::max<std::int64_t>(done ? total : total - 1, 0);
        const std::int64_t skip = std::min(header, complete);
        if (skip > 0) headerPending_ = false;
        const std::int64_t count = complete - skip;
        lower_.resize(static_cast<std::size_t>(count));
        upper_.resize(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            const auto record = static_cast<std::size_t>(skip + i);
            const std::int64_t lower = starts_[record];
            const std::int64_t upper = skip + i + 1 < total ? starts_[record + 1] : length_;
            lower_[static_cast<std::size_t>(i)] = lower;
            upper_[static_cast<std::size_t>(i)] = endWithoutLineBreak(data_, lower, upper);
        }
        if (done) {
            finished_ = true;
        } else if (total > 0) {
            starts_[0] = starts_[static_cast<std::size_t>(total - 1)];
            carried_ = 1;
        }
        if (count > 0) return count;
    }
    return 0;
}

std::int64_t RecordReader::count(std::int64_t bytes) {
    bytes = std::max<std::int64_t>(bytes, 1);
    const std::int64_t target = bytes >= end_ - scanned() ? end_ : scanned() + bytes;
    std::int64_t counted = 0;
    while (!finished_ && scanned() < std::min(target, end_)) {
        moveOn(pos_);
        const std::int64_t to = std::min(length_, std::min(target, end_) - offset_);
        counted += scanner_.count(data_, pos_, to);
        pos_ = to;
        if (pos_ >= length_ && reachesEnd()) finished_ = true;
    }
    return counted;
}

}  // namespace ruvel::detail
