#pragma once
// Which characters count as part of a nick when looking for mentions.

namespace plovik {

// Unicode Alphabetic, or a number (Nd, Nl, No); generated table.
bool is_unicode_letter_or_number(char32_t c);

// A letter or number, or one of []\`_^{|}-.
bool is_nick_char(char32_t c);

}  // namespace plovik
