/**
 * @file escaping.hpp
 * @brief Header-only C++17 interface to the Korvane escaping library.
 *
 * The C library stays as it is: plain C, no exceptions, no C++ runtime. This header wraps it
 * for C++ callers: text in as std::string_view, text out as a std::string (returned, or
 * appended to one the caller owns), the case "the input needs no change" handled (the input is
 * copied), and running out of memory raised as std::bad_alloc. korvane::buffer owns a mox_buf
 * for code that wants the C buffer itself.
 *
 * @code
 *     std::string html = korvane::escape_html("Tom & Jerry");   // "Tom &amp; Jerry"
 *     korvane::unescape_url("a+b%21", out);                      // appends "a b!" to out
 * @endcode
 *
 * Threads: as for the C library. Every function may run on many threads at once; one
 * korvane::buffer, one korvane::piecewise or one output string is used by one thread at a time.
 */
#ifndef KORVANE_ESCAPING_HPP
#define KORVANE_ESCAPING_HPP

#include <korvane/escaping.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

/** @brief The C++ interface of the Korvane escaping library. */
namespace korvane {

/**
 * @brief Owns one mox_buf: initialised empty, freed on destruction; movable, not copyable.
 *
 * The member functions that append raise std::bad_alloc when the buffer cannot grow, and the
 * buffer is then empty again.
 */
class buffer {
  public:
    /** @brief An empty buffer that owns no block yet. */
    buffer() noexcept { mox_buf_init(&buf_, 0); }

    /** @brief An empty buffer with room for at least `reserve` bytes. */
    explicit buffer(std::size_t reserve) : buffer() { this->reserve(reserve); }

    /** @brief Takes over the content of `other`, which is left empty. */
    buffer(buffer &&other) noexcept : buffer() { mox_buf_swap(&buf_, &other.buf_); }

    /** @brief Frees this buffer's block, then takes over the content of `other`. */
    buffer &operator=(buffer &&other) noexcept {
        if (this != &other) {
            mox_buf_free(&buf_);
            mox_buf_swap(&buf_, &other.buf_);
        }
        return *this;
    }

    /** @brief Not copyable: a buffer owns its block. */
    buffer(const buffer &) = delete;
    /** @brief Not copyable: a buffer owns its block. */
    buffer &operator=(const buffer &) = delete;

    /** @brief Frees the block (never a sentinel). */
    ~buffer() { mox_buf_free(&buf_); }

    /** @brief The C record, for the library's C functions. */
    mox_buf *get() noexcept { return &buf_; }
    /** @brief The C record, read only. */
    const mox_buf *get() const noexcept { return &buf_; }

    /** @brief The content, always followed by a 0 byte. */
    const char *data() const noexcept { return buf_.bytes; }
    /** @brief The number of content bytes. */
    std::size_t size() const noexcept { return static_cast<std::size_t>(buf_.length); }
    /** @brief Whether the content is empty. */
    bool empty() const noexcept { return buf_.length == 0; }
    /** @brief The content as a view, valid until the next change. */
    std::string_view view() const noexcept { return {buf_.bytes, size()}; }
    /** @brief A copy of the content. */
    std::string str() const { return std::string(view()); }

    /** @brief Whether an allocation failed and the content is gone (see mox_buf_is_oom()). */
    bool out_of_memory() const noexcept { return mox_buf_is_oom(&buf_) != 0; }

    /** @brief Empties the content and keeps the block. */
    void clear() noexcept { mox_buf_clear(&buf_); }

    /** @brief Makes room for at least `capacity` bytes; std::bad_alloc when it cannot. */
    void reserve(std::size_t capacity) {
        mox_buf_try_grow(&buf_, capacity, 1);
        raise_if_out_of_memory();
    }

    /** @brief Appends `text`; std::bad_alloc when the buffer cannot grow. */
    void append(std::string_view text) {
        mox_buf_put(&buf_, text.data(), text.size());
        raise_if_out_of_memory();
    }

    /**
     * @brief Raises std::bad_alloc when the buffer is out of memory, after returning it to the
     * empty state (so that it can be used again).
     */
    void raise_if_out_of_memory() {
        if (!out_of_memory()) return;
        mox_buf_free(&buf_);
        throw std::bad_alloc();
    }

  private:
    mox_buf buf_;
};

// Helpers of the wrappers below; not part of the interface.
namespace detail {

inline const uint8_t *bytes_of(std::string_view text) noexcept {
    return reinterpret_cast<const uint8_t *>(text.data());
}

// Appends to `out` what `escape` gives for `in`, or `in` itself when it needs no change.
inline void append_escaped(korvane_escaper escape, std::string_view in, buffer &out) {
    korvane_escape_or_copy(out.get(), escape, bytes_of(in), in.size());
    out.raise_if_out_of_memory();
}

inline void append_escaped(korvane_escaper escape, std::string_view in, std::string &out) {
    buffer escaped;
    if (escape(escaped.get(), bytes_of(in), in.size()) == 0) {
        out.append(in);
        return;
    }
    escaped.raise_if_out_of_memory();
    out.append(escaped.view());
}

inline int escape_html_keeping_slash(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 0);
}

}  // namespace detail

/** @brief Whether korvane::escape_html() writes the slash as a reference. */
enum class slash {
    escaped, /**< "/" becomes "\&#47;" (korvane_escape_html()) */
    kept,    /**< "/" is copied (korvane_escape_html0() with `secure` 0) */
};

/**
 * @brief The escapers and unescapers by name, for korvane::escape() and korvane::piecewise.
 */
enum class format {
    html,            /**< korvane_escape_html() */
    html_kept_slash, /**< korvane_escape_html0() with `secure` 0 */
    xml,             /**< korvane_escape_xml() */
    uri,             /**< korvane_escape_uri() */
    url,             /**< korvane_escape_url() */
    href,            /**< korvane_escape_href() */
    js,              /**< korvane_escape_js() */
    unescape_html,   /**< korvane_unescape_html() */
    unescape_uri,    /**< korvane_unescape_uri() */
    unescape_url,    /**< korvane_unescape_url() */
    unescape_js,     /**< korvane_unescape_js() */
    unescape_html5,  /**< korvane_unescape_html5() */
};

/** @brief The C escaper of a format and its prefix function. */
struct escaper {
    korvane_escaper escape;                        /**< the escaper or unescaper */
    uint64_t (*prefix)(const uint8_t *, uint64_t); /**< its prefix function */
};

/** @brief The C functions behind `f`. */
inline escaper escaper_of(format f) noexcept {
// The format of each escaper of the list: its name, after "unescape_" for an unescaper.
#define KORVANE_DETAIL_FORMAT_escape(name) name
#define KORVANE_DETAIL_FORMAT_unescape(name) unescape_##name
#define KORVANE_ESCAPER(kind, name, selector, command, option) \
    case format::KORVANE_DETAIL_FORMAT_##kind(name):           \
        return {korvane_##kind##_##name, korvane_##kind##_##name##_prefix};
    switch (f) {
#include <korvane/escapers.def>
        case format::html_kept_slash:
            break;
    }
#undef KORVANE_DETAIL_FORMAT_escape
#undef KORVANE_DETAIL_FORMAT_unescape
    return {detail::escape_html_keeping_slash, korvane_escape_html_prefix};
}

/** @brief Appends the text `in` in format `f` to `out` (the input itself when it needs no
 * change). Raises std::bad_alloc when memory runs out; `out` may then hold part of it. */
inline void escape(format f, std::string_view in, std::string &out) {
    detail::append_escaped(escaper_of(f).escape, in, out);
}

/** @brief Appends the text `in` in format `f` to the buffer `out`. */
inline void escape(format f, std::string_view in, buffer &out) {
    detail::append_escaped(escaper_of(f).escape, in, out);
}

/** @brief The text `in` in format `f`. */
inline std::string escape(format f, std::string_view in) {
    std::string out;
    escape(f, in, out);
    return out;
}

/** @brief korvane_escape_html0(): appends to `out`. */
inline void escape_html(std::string_view in, std::string &out, slash s = slash::escaped) {
    escape(s == slash::escaped ? format::html : format::html_kept_slash, in, out);
}
/** @brief korvane_escape_html0(): the escaped text. */
inline std::string escape_html(std::string_view in, slash s = slash::escaped) {
    return escape(s == slash::escaped ? format::html : format::html_kept_slash, in);
}

// The two named functions of each escaper of the list: for korvane_escape_xml(),
// korvane::escape_xml(in, out) appending to `out` and korvane::escape_xml(in) returning the
// text. (The doc comments inside the macros are for the API reference, which reads the rows of
// the list.)
#define KORVANE_DETAIL_NAMED(function, format_name, what)         \
    /** @brief korvane_##function##(): appends to `out`. */       \
    inline void function(std::string_view in, std::string &out) { \
        escape(format::format_name, in, out);                     \
    }                                                             \
    /** @brief korvane_##function##(): the what text. */          \
    inline std::string function(std::string_view in) {            \
        return escape(format::format_name, in);                   \
    }
#define KORVANE_DETAIL_NAMED_escape(name) KORVANE_DETAIL_NAMED(escape_##name, name, escaped)
#define KORVANE_DETAIL_NAMED_unescape(name) \
    KORVANE_DETAIL_NAMED(unescape_##name, unescape_##name, decoded)
// An escaper whose command takes an option (the HTML escaper's `secure`) has its functions with
// the option above.
#define KORVANE_DETAIL_NAMED_OPTION_none(kind, name) KORVANE_DETAIL_NAMED_##kind(name)
#define KORVANE_DETAIL_NAMED_OPTION_secure(kind, name)
#define KORVANE_ESCAPER(kind, name, selector, command, option) \
    KORVANE_DETAIL_NAMED_OPTION_##option(kind, name)
#include <korvane/escapers.def>
#undef KORVANE_DETAIL_NAMED
#undef KORVANE_DETAIL_NAMED_escape
#undef KORVANE_DETAIL_NAMED_unescape
#undef KORVANE_DETAIL_NAMED_OPTION_none
#undef KORVANE_DETAIL_NAMED_OPTION_secure

/**
 * @brief Escapes a text that arrives in pieces, with exactly the output of one call on the
 * whole text.
 *
 * Each write() appends to `out` the output of what can be escaped so far and keeps the rest
 * (see the prefix functions of the C library); finish() appends the output of what is left.
 *
 * @code
 *     korvane::piecewise js(korvane::format::js);
 *     js.write("</", out);
 *     js.write("script>", out);
 *     js.finish(out);                 // out holds "<\/script>"
 * @endcode
 */
class piecewise {
  public:
    /** @brief A piecewise escaper in format `f`, with nothing held back yet. */
    explicit piecewise(format f) noexcept : escaper_(escaper_of(f)) {}

    /**
     * @brief Appends to `out` the output of everything up to the end of `piece` that no later
     * piece can change.
     *
     * Raises std::bad_alloc when memory runs out; `out` and what is held back are then as they
     * were before the call.
     */
    void write(std::string_view piece, std::string &out) {
        std::string joined;
        std::string_view text = piece;
        if (!carry_.empty()) {
            joined.reserve(carry_.size() + piece.size());
            joined.append(carry_).append(piece);
            text = joined;
        }
        const auto ready =
            static_cast<std::size_t>(escaper_.prefix(detail::bytes_of(text), text.size()));
        std::string rest(text.substr(ready));
        detail::append_escaped(escaper_.escape, text.substr(0, ready), out);
        carry_.swap(rest);
    }

    /**
     * @brief Appends to `out` the output of what is still held back; the escaper can then be
     * used for a new text.
     *
     * Raises std::bad_alloc when memory runs out; `out` and what is held back are then as they
     * were before the call.
     */
    void finish(std::string &out) {
        detail::append_escaped(escaper_.escape, carry_, out);
        carry_.clear();
    }

    /** @brief The bytes held back for the next piece. */
    std::string_view held_back() const noexcept { return carry_; }

  private:
    escaper escaper_;
    std::string carry_;
};

}  // namespace korvane

#endif /* KORVANE_ESCAPING_HPP */
