#!/usr/bin/env python3
"""Writes corpus.jsonl beside this file: one JSON string a line, texts that
exercise the splitters (scripts, marks, emoji sequences, digits, contractions,
runs of white space) and seeded random valid strings."""
import json
import os
import random

texts = [
    "中文文本的分词测试，包括标点符号。还有一些数字：12345和漢字。",
    "日本語のテキスト、ひらがなとカタカナ（テスト）を含む。",
    "한국어 문장도 포함됩니다. 안녕하세요!",
    "العربية: مرحبا بالعالم، هذا اختبار للنص العربي ١٢٣٤٥٦٧.",
    "हिन्दी पाठ: नमस्ते दुनिया, यह एक परीक्षण है। १२३४",
    "e\u0301te\u0301 cafe\u0301 nai\u0308ve Z\u0335\u0321a\u0337l\u0336g\u0334o",
    "\u0301\u0302\u0303 marks first, then letters",
    "👨‍👩‍👧‍👦 family, 🏳️‍🌈 flag, 👍🏽 thumbs, 🧑‍💻 coder ❤️‍🔥",
    "🇺🇳🇪🇺 flags and ⌚⏰ watches 1️⃣2️⃣",
    "1234567890 00000000000000000000 3.14159 1,000,000 ٣٤٥ ¼½¾ Ⅻ",
    "I'm you're WE'RE they'LL she'D it'S don'T Can'T y'all o'clock 'tis ’s",
    "HELLOworld helloWORLD HeLLo WoRLD camelCaseWord XMLHttpRequest",
    "   leading spaces and trailing   ",
    "\t\ttabs\t\tbetween\t\t",
    "\r\n\r\nwindows\r\nlines\r\n\r\n",
    "mixed \t \r\n \n\n\n   \t\t  x",
    " " * 300 + "end",
    "\n" * 50 + "after newlines",
    "\t " * 100,
    "a!!!\n/x ???/// !!!\r\n\r\n// comment /* block */",
    "https://example.com/path?query=1&other=2#frag <tag attr=\"v\">text</tag>",
    "snake_case_name = value_2 + other-value; x+=1; y-=2;",
    "\u00a0non\u00a0breaking\u2003em\u2009thin\u3000ideographic\u2028line\u2029para",
    "\u0085next\u000bvertical\u000cform",
    "\ufeffbom at start and \ufeff inside",
    "zero\u200bwidth\u200cjoiner\u200dnon",
    "ſ long s it'ſ and ǅ title ǈ and ʰ modifier",
    " \u0c5c telugu new letter",
    "Ελληνικά κείμενο και Кириллица текст и Հայերեն",
    "עברית טקסט עם ניקוד: שָׁלוֹם",
    "ไทย ภาษา ไม่มี ช่องว่าง ระหว่างคำ",
    "𝔘𝔫𝔦𝔠𝔬𝔡𝔢 𝐛𝐨𝐥𝐝 𝟙𝟚𝟛 mathematical",
    "x",
    "",
]
rng = random.Random(20240601)
pools = [
    [chr(c) for c in range(0x20, 0x7F)],
    [" ", "\t", "\n", "\r", "'", "s", "t", "LL", "re", "1", "22", "a", "B"],
    [chr(c) for c in range(0x4E00, 0x4E40)] + [chr(c) for c in range(0x0600, 0x0650)],
    [chr(c) for c in range(0x0900, 0x0980)] + ["\u0301", "\u0308", "\u200d", " "],
    ["👨", "\u200d", "👩", "👧", "🏽", "\ufe0f", "🏳", "🌈", " ", "1", "\u20e3"],
]


def random_char():
    while True:
        c = rng.randrange(0, 0x110000)
        if not 0xD800 <= c <= 0xDFFF:
            return chr(c)


for i in range(10000):
    n = rng.randrange(0, 40)
    if i % 6 == 5:
        s = "".join(random_char() for _ in range(n))
    else:
        pool = pools[i % 5]
        s = "".join(rng.choice(pool) for _ in range(n))
    texts.append(s)
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "corpus.jsonl"), "w", encoding="utf-8") as f:
    for t in texts:
        f.write(json.dumps(t, ensure_ascii=False) + "\n")
print(len(texts), "texts")
