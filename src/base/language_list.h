// The program's languages: one line each, the one list that the core's texts,
// kytflash's --lang, the choice by locale, the window's Qt translations and
// the Windows resources are made from. No include guard: the includer
// defines KYT_LANGUAGE to take the fields it needs, and the build reads the
// lines as they stand (cmake/WriteWindowsDialogs.cmake and
// src/app/CMakeLists.txt), so keep each entry on one line, with these
// fields in this order:
//   enumerator   Language::<enumerator>
//   id           the language's tag, with the script where one language has two
//   option       kytflash's --lang value (the id is taken as well)
//   locale       the language part of a locale name ("zh" of "zh_CN.UTF-8")
//   script       the script this entry is for ("" any); a locale naming a
//                script ("zh-Hant-TW", "zh_CN@Hant") gets that script's entry
//   regions      without a script, the regions whose locales get this entry
//                (space-separated); the entry with "" takes the others
//   translation  the window's translation file, translations/<name>.ts (""
//                for the program's own language, in which the code is written)
//   windows      the resources' language, as the resource script names it
//                (primary language, sublanguage)
//   name         the language's name in English, for kytflash's help
//
// The first entry is the program's own language: the texts are written in
// it, and locales that name no language (C, POSIX) get it.
KYT_LANGUAGE(kSimplifiedChinese, "zh-Hans", "zh", "zh", "Hans", "", "", LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED, "Simplified Chinese")
KYT_LANGUAGE(kEnglish, "en", "en", "en", "", "", "kyt-duvazevude_en", LANG_ENGLISH, SUBLANG_ENGLISH_US, "English")
KYT_LANGUAGE(kTraditionalChinese, "zh-Hant", "zh-Hant", "zh", "Hant", "TW HK MO", "kyt-duvazevude_zh_Hant", LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL, "Traditional Chinese")
