/*
 * Implements the Blowfish-based password functions: the 60-character bcrypt hash with its check,
 * and bcrypt_pbkdf, which derives key bytes of a chosen length. Both start from the pi tables, mix
 * salt and key into a BlowfishState, repeat the unsalted expansion many times, and then encrypt a
 * fixed text 64 times with the resulting state. A state must be set by blowfish_init_state before
 * any expansion, and the order of the key and salt expansions is part of the algorithm. Hash text
 * uses bcrypt's own Base64 alphabet, handled by the encode and decode pair. Stored hashes stay
 * valid only while tables, orders and byte layouts are kept exactly.
 */
#include "crypto/bcrypt.h"

#include <cstring>

#include "crypto/sha512.h"

namespace ovex::crypto {

namespace {

// Fractional hexadecimal digits of pi: the first 18 words seed the P-array,
// the following 1024 the four S-boxes in order.
constexpr std::uint32_t kPiP[18] = {
    0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344, 0xa4093822, 0x299f31d0,
    0x082efa98, 0xec4e6c89, 0x452821e6, 0x38d01377, 0xbe5466cf, 0x34e90c6c,
    0xc0ac29b7, 0xc97c50dd, 0x3f84d5b5, 0xb5470917, 0x9216d5d9, 0x8979fb1b,
};
// One box of 256 words for each byte of the round function's input. blowfish_init_state copies the
// table as raw memory, so its layout has to match the S member of BlowfishState.
constexpr std::uint32_t kPiS[4][256] = {
    {
        0xd1310ba6, 0x98dfb5ac, 0x2ffd72db, 0xd01adfb7, 0xb8e1afed, 0x6a267e96,
        0xba7c9045, 0xf12c7f99, 0x24a19947, 0xb3916cf7, 0x0801f2e2, 0x858efc16,
        0x636920d8, 0x71574e69, 0xa458fea3, 0xf4933d7e, 0x0d95748f, 0x728eb658,
        0x718bcd58, 0x82154aee, 0x7b54a41d, 0xc25a59b5, 0x9c30d539, 0x2af26013,
        0xc5d1b023, 0x286085f0, 0xca417918, 0xb8db38ef, 0x8e79dcb0, 0x603a180e,
        0x6c9e0e8b, 0xb01e8a3e, 0xd71577c1, 0xbd314b27, 0x78af2fda, 0x55605c60,
        0xe65525f3, 0xaa55ab94, 0x57489862, 0x63e81440, 0x55ca396a, 0x2aab10b6,
        0xb4cc5c34, 0x1141e8ce, 0xa15486af, 0x7c72e993, 0xb3ee1411, 0x636fbc2a,
        0x2ba9c55d, 0x741831f6, 0xce5c3e16, 0x9b87931e, 0xafd6ba33, 0x6c24cf5c,
        0x7a325381, 0x28958677, 0x3b8f4898, 0x6b4bb9af, 0xc4bfe81b, 0x66282193,
        0x61d809cc, 0xfb21a991, 0x487cac60, 0x5dec8032, 0xef845d5d, 0xe98575b1,
        0xdc262302, 0xeb651b88, 0x23893e81, 0xd396acc5, 0x0f6d6ff3, 0x83f44239,
        0x2e0b4482, 0xa4842004, 0x69c8f04a, 0x9e1f9b5e, 0x21c66842, 0xf6e96c9a,
        0x670c9c61, 0xabd388f0, 0x6a51a0d2, 0xd8542f68, 0x960fa728, 0xab5133a3,
        0x6eef0b6c, 0x137a3be4, 0xba3bf050, 0x7efb2a98, 0xa1f1651d, 0x39af0176,
        0x66ca593e, 0x82430e88, 0x8cee8619, 0x456f9fb4, 0x7d84a5c3, 0x3b8b5ebe,
        0xe06f75d8, 0x85c12073, 0x401a449f, 0x56c16aa6, 0x4ed3aa62, 0x363f7706,
        0x1bfedf72, 0x429b023d, 0x37d0d724, 0xd00a1248, 0xdb0fead3, 0x49f1c09b,
        0x075372c9, 0x80991b7b, 0x25d479d8, 0xf6e8def7, 0xe3fe501a, 0xb6794c3b,
        0x976ce0bd, 0x04c006ba, 0xc1a94fb6, 0x409f60c4, 0x5e5c9ec2, 0x196a2463,
        0x68fb6faf, 0x3e6c53b5, 0x1339b2eb, 0x3b52ec6f, 0x6dfc511f, 0x9b30952c,
        0xcc814544, 0xaf5ebd09, 0xbee3d004, 0xde334afd, 0x660f2807, 0x192e4bb3,
        0xc0cba857, 0x45c8740f, 0xd20b5f39, 0xb9d3fbdb, 0x5579c0bd, 0x1a60320a,
        0xd6a100c6, 0x402c7279, 0x679f25fe, 0xfb1fa3cc, 0x8ea5e9f8, 0xdb3222f8,
        0x3c7516df, 0xfd616b15, 0x2f501ec8, 0xad0552ab, 0x323db5fa, 0xfd238760,
        0x53317b48, 0x3e00df82, 0x9e5c57bb, 0xca6f8ca0, 0x1a87562e, 0xdf1769db,
        0xd542a8f6, 0x287effc3, 0xac6732c6, 0x8c4f5573, 0x695b27b0, 0xbbca58c8,
        0xe1ffa35d, 0xb8f011a0, 0x10fa3d98, 0xfd2183b8, 0x4afcb56c, 0x2dd1d35b,
        0x9a53e479, 0xb6f84565, 0xd28e49bc, 0x4bfb9790, 0xe1ddf2da, 0xa4cb7e33,
        0x62fb1341, 0xcee4c6e8, 0xef20cada, 0x36774c01, 0xd07e9efe, 0x2bf11fb4,
        0x95dbda4d, 0xae909198, 0xeaad8e71, 0x6b93d5a0, 0xd08ed1d0, 0xafc725e0,
        0x8e3c5b2f, 0x8e7594b7, 0x8ff6e2fb, 0xf2122b64, 0x8888b812, 0x900df01c,
        0x4fad5ea0, 0x688fc31c, 0xd1cff191, 0xb3a8c1ad, 0x2f2f2218, 0xbe0e1777,
        0xea752dfe, 0x8b021fa1, 0xe5a0cc0f, 0xb56f74e8, 0x18acf3d6, 0xce89e299,
        0xb4a84fe0, 0xfd13e0b7, 0x7cc43b81, 0xd2ada8d9, 0x165fa266, 0x80957705,
        0x93cc7314, 0x211a1477, 0xe6ad2065, 0x77b5fa86, 0xc75442f5, 0xfb9d35cf,
        0xebcdaf0c, 0x7b3e89a0, 0xd6411bd3, 0xae1e7e49, 0x00250e2d, 0x2071b35e,
        0x226800bb, 0x57b8e0af, 0x2464369b, 0xf009b91e, 0x5563911d, 0x59dfa6aa,
        0x78c14389, 0xd95a537f, 0x207d5ba2, 0x02e5b9c5, 0x83260376, 0x6295cfa9,
        0x11c81968, 0x4e734a41, 0xb3472dca, 0x7b14a94a, 0x1b510052, 0x9a532915,
        0xd60f573f, 0xbc9bc6e4, 0x2b60a476, 0x81e67400, 0x08ba6fb5, 0x571be91f,
        0xf296ec6b, 0x2a0dd915, 0xb6636521, 0xe7b9f9b6, 0xff34052e, 0xc5855664,
        0x53b02d5d, 0xa99f8fa1, 0x08ba4799, 0x6e85076a,
    },
    {
        0x4b7a70e9, 0xb5b32944, 0xdb75092e, 0xc4192623, 0xad6ea6b0, 0x49a7df7d,
        0x9cee60b8, 0x8fedb266, 0xecaa8c71, 0x699a17ff, 0x5664526c, 0xc2b19ee1,
        0x193602a5, 0x75094c29, 0xa0591340, 0xe4183a3e, 0x3f54989a, 0x5b429d65,
        0x6b8fe4d6, 0x99f73fd6, 0xa1d29c07, 0xefe830f5, 0x4d2d38e6, 0xf0255dc1,
        0x4cdd2086, 0x8470eb26, 0x6382e9c6, 0x021ecc5e, 0x09686b3f, 0x3ebaefc9,
        0x3c971814, 0x6b6a70a1, 0x687f3584, 0x52a0e286, 0xb79c5305, 0xaa500737,
        0x3e07841c, 0x7fdeae5c, 0x8e7d44ec, 0x5716f2b8, 0xb03ada37, 0xf0500c0d,
        0xf01c1f04, 0x0200b3ff, 0xae0cf51a, 0x3cb574b2, 0x25837a58, 0xdc0921bd,
        0xd19113f9, 0x7ca92ff6, 0x94324773, 0x22f54701, 0x3ae5e581, 0x37c2dadc,
        0xc8b57634, 0x9af3dda7, 0xa9446146, 0x0fd0030e, 0xecc8c73e, 0xa4751e41,
        0xe238cd99, 0x3bea0e2f, 0x3280bba1, 0x183eb331, 0x4e548b38, 0x4f6db908,
        0x6f420d03, 0xf60a04bf, 0x2cb81290, 0x24977c79, 0x5679b072, 0xbcaf89af,
        0xde9a771f, 0xd9930810, 0xb38bae12, 0xdccf3f2e, 0x5512721f, 0x2e6b7124,
        0x501adde6, 0x9f84cd87, 0x7a584718, 0x7408da17, 0xbc9f9abc, 0xe94b7d8c,
        0xec7aec3a, 0xdb851dfa, 0x63094366, 0xc464c3d2, 0xef1c1847, 0x3215d908,
        0xdd433b37, 0x24c2ba16, 0x12a14d43, 0x2a65c451, 0x50940002, 0x133ae4dd,
        0x71dff89e, 0x10314e55, 0x81ac77d6, 0x5f11199b, 0x043556f1, 0xd7a3c76b,
        0x3c11183b, 0x5924a509, 0xf28fe6ed, 0x97f1fbfa, 0x9ebabf2c, 0x1e153c6e,
        0x86e34570, 0xeae96fb1, 0x860e5e0a, 0x5a3e2ab3, 0x771fe71c, 0x4e3d06fa,
        0x2965dcb9, 0x99e71d0f, 0x803e89d6, 0x5266c825, 0x2e4cc978, 0x9c10b36a,
        0xc6150eba, 0x94e2ea78, 0xa5fc3c53, 0x1e0a2df4, 0xf2f74ea7, 0x361d2b3d,
        0x1939260f, 0x19c27960, 0x5223a708, 0xf71312b6, 0xebadfe6e, 0xeac31f66,
        0xe3bc4595, 0xa67bc883, 0xb17f37d1, 0x018cff28, 0xc332ddef, 0xbe6c5aa5,
        0x65582185, 0x68ab9802, 0xeecea50f, 0xdb2f953b, 0x2aef7dad, 0x5b6e2f84,
        0x1521b628, 0x29076170, 0xecdd4775, 0x619f1510, 0x13cca830, 0xeb61bd96,
        0x0334fe1e, 0xaa0363cf, 0xb5735c90, 0x4c70a239, 0xd59e9e0b, 0xcbaade14,
        0xeecc86bc, 0x60622ca7, 0x9cab5cab, 0xb2f3846e, 0x648b1eaf, 0x19bdf0ca,
        0xa02369b9, 0x655abb50, 0x40685a32, 0x3c2ab4b3, 0x319ee9d5, 0xc021b8f7,
        0x9b540b19, 0x875fa099, 0x95f7997e, 0x623d7da8, 0xf837889a, 0x97e32d77,
        0x11ed935f, 0x16681281, 0x0e358829, 0xc7e61fd6, 0x96dedfa1, 0x7858ba99,
        0x57f584a5, 0x1b227263, 0x9b83c3ff, 0x1ac24696, 0xcdb30aeb, 0x532e3054,
        0x8fd948e4, 0x6dbc3128, 0x58ebf2ef, 0x34c6ffea, 0xfe28ed61, 0xee7c3c73,
        0x5d4a14d9, 0xe864b7e3, 0x42105d14, 0x203e13e0, 0x45eee2b6, 0xa3aaabea,
        0xdb6c4f15, 0xfacb4fd0, 0xc742f442, 0xef6abbb5, 0x654f3b1d, 0x41cd2105,
        0xd81e799e, 0x86854dc7, 0xe44b476a, 0x3d816250, 0xcf62a1f2, 0x5b8d2646,
        0xfc8883a0, 0xc1c7b6a3, 0x7f1524c3, 0x69cb7492, 0x47848a0b, 0x5692b285,
        0x095bbf00, 0xad19489d, 0x1462b174, 0x23820e00, 0x58428d2a, 0x0c55f5ea,
        0x1dadf43e, 0x233f7061, 0x3372f092, 0x8d937e41, 0xd65fecf1, 0x6c223bdb,
        0x7cde3759, 0xcbee7460, 0x4085f2a7, 0xce77326e, 0xa6078084, 0x19f8509e,
        0xe8efd855, 0x61d99735, 0xa969a7aa, 0xc50c06c2, 0x5a04abfc, 0x800bcadc,
        0x9e447a2e, 0xc3453484, 0xfdd56705, 0x0e1e9ec9, 0xdb73dbd3, 0x105588cd,
        0x675fda79, 0xe3674340, 0xc5c43465, 0x713e38d8, 0x3d28f89e, 0xf16dff20,
        0x153e21e7, 0x8fb03d4a, 0xe6e39f2b, 0xdb83adf7,
    },
    {
        0xe93d5a68, 0x948140f7, 0xf64c261c, 0x94692934, 0x411520f7, 0x7602d4f7,
        0xbcf46b2e, 0xd4a20068, 0xd4082471, 0x3320f46a, 0x43b7d4b7, 0x500061af,
        0x1e39f62e, 0x97244546, 0x14214f74, 0xbf8b8840, 0x4d95fc1d, 0x96b591af,
        0x70f4ddd3, 0x66a02f45, 0xbfbc09ec, 0x03bd9785, 0x7fac6dd0, 0x31cb8504,
        0x96eb27b3, 0x55fd3941, 0xda2547e6, 0xabca0a9a, 0x28507825, 0x530429f4,
        0x0a2c86da, 0xe9b66dfb, 0x68dc1462, 0xd7486900, 0x680ec0a4, 0x27a18dee,
        0x4f3ffea2, 0xe887ad8c, 0xb58ce006, 0x7af4d6b6, 0xaace1e7c, 0xd3375fec,
        0xce78a399, 0x406b2a42, 0x20fe9e35, 0xd9f385b9, 0xee39d7ab, 0x3b124e8b,
        0x1dc9faf7, 0x4b6d1856, 0x26a36631, 0xeae397b2, 0x3a6efa74, 0xdd5b4332,
        0x6841e7f7, 0xca7820fb, 0xfb0af54e, 0xd8feb397, 0x454056ac, 0xba489527,
        0x55533a3a, 0x20838d87, 0xfe6ba9b7, 0xd096954b, 0x55a867bc, 0xa1159a58,
        0xcca92963, 0x99e1db33, 0xa62a4a56, 0x3f3125f9, 0x5ef47e1c, 0x9029317c,
        0xfdf8e802, 0x04272f70, 0x80bb155c, 0x05282ce3, 0x95c11548, 0xe4c66d22,
        0x48c1133f, 0xc70f86dc, 0x07f9c9ee, 0x41041f0f, 0x404779a4, 0x5d886e17,
        0x325f51eb, 0xd59bc0d1, 0xf2bcc18f, 0x41113564, 0x257b7834, 0x602a9c60,
        0xdff8e8a3, 0x1f636c1b, 0x0e12b4c2, 0x02e1329e, 0xaf664fd1, 0xcad18115,
        0x6b2395e0, 0x333e92e1, 0x3b240b62, 0xeebeb922, 0x85b2a20e, 0xe6ba0d99,
        0xde720c8c, 0x2da2f728, 0xd0127845, 0x95b794fd, 0x647d0862, 0xe7ccf5f0,
        0x5449a36f, 0x877d48fa, 0xc39dfd27, 0xf33e8d1e, 0x0a476341, 0x992eff74,
        0x3a6f6eab, 0xf4f8fd37, 0xa812dc60, 0xa1ebddf8, 0x991be14c, 0xdb6e6b0d,
        0xc67b5510, 0x6d672c37, 0x2765d43b, 0xdcd0e804, 0xf1290dc7, 0xcc00ffa3,
        0xb5390f92, 0x690fed0b, 0x667b9ffb, 0xcedb7d9c, 0xa091cf0b, 0xd9155ea3,
        0xbb132f88, 0x515bad24, 0x7b9479bf, 0x763bd6eb, 0x37392eb3, 0xcc115979,
        0x8026e297, 0xf42e312d, 0x6842ada7, 0xc66a2b3b, 0x12754ccc, 0x782ef11c,
        0x6a124237, 0xb79251e7, 0x06a1bbe6, 0x4bfb6350, 0x1a6b1018, 0x11caedfa,
        0x3d25bdd8, 0xe2e1c3c9, 0x44421659, 0x0a121386, 0xd90cec6e, 0xd5abea2a,
        0x64af674e, 0xda86a85f, 0xbebfe988, 0x64e4c3fe, 0x9dbc8057, 0xf0f7c086,
        0x60787bf8, 0x6003604d, 0xd1fd8346, 0xf6381fb0, 0x7745ae04, 0xd736fccc,
        0x83426b33, 0xf01eab71, 0xb0804187, 0x3c005e5f, 0x77a057be, 0xbde8ae24,
        0x55464299, 0xbf582e61, 0x4e58f48f, 0xf2ddfda2, 0xf474ef38, 0x8789bdc2,
        0x5366f9c3, 0xc8b38e74, 0xb475f255, 0x46fcd9b9, 0x7aeb2661, 0x8b1ddf84,
        0x846a0e79, 0x915f95e2, 0x466e598e, 0x20b45770, 0x8cd55591, 0xc902de4c,
        0xb90bace1, 0xbb8205d0, 0x11a86248, 0x7574a99e, 0xb77f19b6, 0xe0a9dc09,
        0x662d09a1, 0xc4324633, 0xe85a1f02, 0x09f0be8c, 0x4a99a025, 0x1d6efe10,
        0x1ab93d1d, 0x0ba5a4df, 0xa186f20f, 0x2868f169, 0xdcb7da83, 0x573906fe,
        0xa1e2ce9b, 0x4fcd7f52, 0x50115e01, 0xa70683fa, 0xa002b5c4, 0x0de6d027,
        0x9af88c27, 0x773f8641, 0xc3604c06, 0x61a806b5, 0xf0177a28, 0xc0f586e0,
        0x006058aa, 0x30dc7d62, 0x11e69ed7, 0x2338ea63, 0x53c2dd94, 0xc2c21634,
        0xbbcbee56, 0x90bcb6de, 0xebfc7da1, 0xce591d76, 0x6f05e409, 0x4b7c0188,
        0x39720a3d, 0x7c927c24, 0x86e3725f, 0x724d9db9, 0x1ac15bb4, 0xd39eb8fc,
        0xed545578, 0x08fca5b5, 0xd83d7cd3, 0x4dad0fc4, 0x1e50ef5e, 0xb161e6f8,
        0xa28514d9, 0x6c51133c, 0x6fd5c7e7, 0x56e14ec4, 0x362abfce, 0xddc6c837,
        0xd79a3234, 0x92638212, 0x670efa8e, 0x406000e0,
    },
    {
        0x3a39ce37, 0xd3faf5cf, 0xabc27737, 0x5ac52d1b, 0x5cb0679e, 0x4fa33742,
        0xd3822740, 0x99bc9bbe, 0xd5118e9d, 0xbf0f7315, 0xd62d1c7e, 0xc700c47b,
        0xb78c1b6b, 0x21a19045, 0xb26eb1be, 0x6a366eb4, 0x5748ab2f, 0xbc946e79,
        0xc6a376d2, 0x6549c2c8, 0x530ff8ee, 0x468dde7d, 0xd5730a1d, 0x4cd04dc6,
        0x2939bbdb, 0xa9ba4650, 0xac9526e8, 0xbe5ee304, 0xa1fad5f0, 0x6a2d519a,
        0x63ef8ce2, 0x9a86ee22, 0xc089c2b8, 0x43242ef6, 0xa51e03aa, 0x9cf2d0a4,
        0x83c061ba, 0x9be96a4d, 0x8fe51550, 0xba645bd6, 0x2826a2f9, 0xa73a3ae1,
        0x4ba99586, 0xef5562e9, 0xc72fefd3, 0xf752f7da, 0x3f046f69, 0x77fa0a59,
        0x80e4a915, 0x87b08601, 0x9b09e6ad, 0x3b3ee593, 0xe990fd5a, 0x9e34d797,
        0x2cf0b7d9, 0x022b8b51, 0x96d5ac3a, 0x017da67d, 0xd1cf3ed6, 0x7c7d2d28,
        0x1f9f25cf, 0xadf2b89b, 0x5ad6b472, 0x5a88f54c, 0xe029ac71, 0xe019a5e6,
        0x47b0acfd, 0xed93fa9b, 0xe8d3c48d, 0x283b57cc, 0xf8d56629, 0x79132e28,
        0x785f0191, 0xed756055, 0xf7960e44, 0xe3d35e8c, 0x15056dd4, 0x88f46dba,
        0x03a16125, 0x0564f0bd, 0xc3eb9e15, 0x3c9057a2, 0x97271aec, 0xa93a072a,
        0x1b3f6d9b, 0x1e6321f5, 0xf59c66fb, 0x26dcf319, 0x7533d928, 0xb155fdf5,
        0x03563482, 0x8aba3cbb, 0x28517711, 0xc20ad9f8, 0xabcc5167, 0xccad925f,
        0x4de81751, 0x3830dc8e, 0x379d5862, 0x9320f991, 0xea7a90c2, 0xfb3e7bce,
        0x5121ce64, 0x774fbe32, 0xa8b6e37e, 0xc3293d46, 0x48de5369, 0x6413e680,
        0xa2ae0810, 0xdd6db224, 0x69852dfd, 0x09072166, 0xb39a460a, 0x6445c0dd,
        0x586cdecf, 0x1c20c8ae, 0x5bbef7dd, 0x1b588d40, 0xccd2017f, 0x6bb4e3bb,
        0xdda26a7e, 0x3a59ff45, 0x3e350a44, 0xbcb4cdd5, 0x72eacea8, 0xfa6484bb,
        0x8d6612ae, 0xbf3c6f47, 0xd29be463, 0x542f5d9e, 0xaec2771b, 0xf64e6370,
        0x740e0d8d, 0xe75b1357, 0xf8721671, 0xaf537d5d, 0x4040cb08, 0x4eb4e2cc,
        0x34d2466a, 0x0115af84, 0xe1b00428, 0x95983a1d, 0x06b89fb4, 0xce6ea048,
        0x6f3f3b82, 0x3520ab82, 0x011a1d4b, 0x277227f8, 0x611560b1, 0xe7933fdc,
        0xbb3a792b, 0x344525bd, 0xa08839e1, 0x51ce794b, 0x2f32c9b7, 0xa01fbac9,
        0xe01cc87e, 0xbcc7d1f6, 0xcf0111c3, 0xa1e8aac7, 0x1a908749, 0xd44fbd9a,
        0xd0dadecb, 0xd50ada38, 0x0339c32a, 0xc6913667, 0x8df9317c, 0xe0b12b4f,
        0xf79e59b7, 0x43f5bb3a, 0xf2d519ff, 0x27d9459c, 0xbf97222c, 0x15e6fc2a,
        0x0f91fc71, 0x9b941525, 0xfae59361, 0xceb69ceb, 0xc2a86459, 0x12baa8d1,
        0xb6c1075e, 0xe3056a0c, 0x10d25065, 0xcb03a442, 0xe0ec6e0e, 0x1698db3b,
        0x4c98a0be, 0x3278e964, 0x9f1f9532, 0xe0d392df, 0xd3a0342b, 0x8971f21e,
        0x1b0a7441, 0x4ba3348c, 0xc5be7120, 0xc37632d8, 0xdf359f8d, 0x9b992f2e,
        0xe60b6f47, 0x0fe3f11d, 0xe54cda54, 0x1edad891, 0xce6279cf, 0xcd3e7e6f,
        0x1618b166, 0xfd2c1d05, 0x848fd2c5, 0xf6fb2299, 0xf523f357, 0xa6327623,
        0x93a83531, 0x56cccd02, 0xacf08162, 0x5a75ebb5, 0x6e163697, 0x88d273cc,
        0xde966292, 0x81b949d0, 0x4c50901b, 0x71c65614, 0xe6c6c7bd, 0x327a140a,
        0x45e1d006, 0xc3f27b9a, 0xc9aa53fd, 0x62a80f00, 0xbb25bfe2, 0x35bdd2f6,
        0x71126905, 0xb2040222, 0xb6cbcf7c, 0xcd769c2b, 0x53113ec0, 0x1640e3d3,
        0x38abbd60, 0x2547adf0, 0xba38209c, 0xf746ce76, 0x77afa1c5, 0x20756060,
        0x85cbfe4e, 0x8ae88dd8, 0x7aaaf9b0, 0x4cf9aa7e, 0x1948c25c, 0x02fb8a8c,
        0x01c36ae4, 0xd6ebe1f9, 0x90d4f869, 0xa65cdea0, 0x3f09252d, 0xc208e69f,
        0xb74e6132, 0xce77e25b, 0x578fdfe3, 0x3ac372e6,
    },
};

// Writes through a volatile pointer, since a compiler may drop an ordinary memset on a buffer that
// is never read again.
void wipe(void* p, std::size_t n) {
    volatile std::uint8_t* v = static_cast<volatile std::uint8_t*>(p);
    while (n--) *v++ = 0;
}

// Next big-endian word of a cyclic byte stream. The wrap depends only on the
// length, never on the bytes.
std::uint32_t stream_word(const std::uint8_t* data, std::size_t length, std::size_t& pos) {
    std::uint32_t w = 0;
    // An empty stream counts as zero words, so XORing it in changes nothing; without this test the
    // loop would read data[0].
    if (length == 0) return 0;
    for (int i = 0; i < 4; ++i) {
        // The position carries over between calls. For the five bytes a b c d e the first word is
        // abcd and the second eabc.
        w = (w << 8) | data[pos];
        pos = pos + 1 == length ? 0 : pos + 1;
    }
    return w;
}

// The 18 words a key contributes to the P-array; the stream starts from the
// beginning on every expansion, so they are the same for every round.
void key_words(const std::uint8_t* key, std::size_t length, std::uint32_t out[18]) {
    // The 18 words take 72 bytes of the stream, so bytes of a longer key past the 72nd have no
    // effect, and a shorter key is repeated.
    std::size_t pos = 0;
    for (int i = 0; i < 18; ++i) out[i] = stream_word(key, length, pos);
}

// The Blowfish round function: the top byte of x indexes box 0 and the lowest box 3. The additions
// wrap modulo 2^32, and the mix of addition and XOR must keep this order.
inline std::uint32_t feistel(const BlowfishState& s, std::uint32_t x) {
    return ((s.S[0][x >> 24] + s.S[1][(x >> 16) & 0xff]) ^ s.S[2][(x >> 8) & 0xff]) + s.S[3][x & 0xff];
}

// Sixteen Blowfish rounds, two per pass. Alternating the roles of l and r replaces the swap after
// each round. The words P[0] to P[17] are each used once.
inline void encipher(const BlowfishState& s, std::uint32_t& left, std::uint32_t& right) {
    std::uint32_t l = left ^ s.P[0], r = right;
    for (int i = 1; i <= 16; i += 2) {
        r ^= feistel(s, l) ^ s.P[i];
        l ^= feistel(s, r) ^ s.P[i + 1];
    }
    // The halves are exchanged on output, as the cipher defines; l already took in P[16] in the
    // last pass.
    left = r ^ s.P[17];
    right = l;
}

// expand0 with the key's words already read.
void expand0_words(BlowfishState& s, const std::uint32_t kw[18]) {
    // The whole P-array is keyed before the first encipherment, because every encipherment uses
    // all 18 words.
    for (int i = 0; i < 18; ++i) s.P[i] ^= kw[i];
    // The block starts at zero and is never reset: each output is the next input, on through the
    // S-boxes. One expansion takes 9 + 4 * 128 = 521 encipherments.
    std::uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        encipher(s, l, r);
        // The results replace state that the next encipherment already uses, so these steps can't
        // be reordered or run in parallel.
        s.P[i] = l;
        s.P[i + 1] = r;
    }
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 256; i += 2) {
            encipher(s, l, r);
            s.S[b][i] = l;
            s.S[b][i + 1] = r;
        }
}

// Constant-time mapping between 6-bit values and bcrypt's alphabet
// "./A-Za-z0-9": arithmetic on masks instead of table lookups or branches,
// since the bytes encoded and decoded here are derived from the password.
inline std::uint32_t ct_mask_lt(std::uint32_t a, std::uint32_t b) {  // all ones when a < b
    // Valid while both values are below 2^31, as the 6-bit values and character codes here are.
    // For a = 1, b = 2 the difference wraps and its top bit gives all ones; for a = b it gives 0.
    return 0u - ((a - b) >> 31);
}

inline char b64_char(std::uint32_t v) {
    // 0..1 -> '.', '/'; 2..27 -> 'A'..'Z'; 28..53 -> 'a'..'z'; 54..63 -> '0'..'9'
    std::uint32_t c = v + '.';
    // The offsets add up as v passes each range start. For v = 2: 2 + 46 + 17 = 65, 'A'.
    c += (~ct_mask_lt(v, 2)) & ('A' - 2 - '.');
    // From 28 on, another 6 is added: 28 + 46 + 17 + 6 = 97, 'a'.
    c += (~ct_mask_lt(v, 28)) & ('a' - 28 - ('A' - 2));
    // This step is negative and works through unsigned wrap-around: for v = 54, 123 - 75 = 48,
    // '0'.
    c += (~ct_mask_lt(v, 54)) & std::uint32_t('0' - 54 - ('a' - 28));
    return static_cast<char>(c);
}

// The 6-bit value of c, or 0xff when c is outside the alphabet; every
// range is tested for every character.
inline std::uint32_t b64_value(std::uint32_t c) {
    std::uint32_t r = 0xff;
    // All ones when lo <= x <= hi, both ends included.
    auto in = [](std::uint32_t x, std::uint32_t lo, std::uint32_t hi) {
        return ~ct_mask_lt(x, lo) & ct_mask_lt(x, hi + 1);
    };
    std::uint32_t m;
    m = in(c, '.', '/');
    // Takes the new value where the mask is set and keeps r elsewhere. The four ranges don't
    // overlap, so at most one of these steps changes r. 'B', for instance, gives 66 - 65 + 2 = 3.
    r = (r & ~m) | (m & (c - '.'));
    m = in(c, 'A', 'Z');
    r = (r & ~m) | (m & (c - 'A' + 2));
    m = in(c, 'a', 'z');
    r = (r & ~m) | (m & (c - 'a' + 28));
    m = in(c, '0', '9');
    r = (r & ~m) | (m & (c - '0' + 54));
    return r;
}

// The fixed plaintext of bcrypt: 24 characters, read as six big-endian words or three cipher
// blocks. The terminating zero isn't used.
constexpr char kHashMagic[] = "OrpheanBeholderScryDoubt";
// The counterpart for bcrypt_pbkdf: 32 characters, so eight words and four blocks.
constexpr char kPbkdfMagic[] = "OxychromaticBlowfishSwatDynamite";

// The 24 ciphertext bytes of the expensive key setup; the caller checks the
// arguments.
void bcrypt_raw(const std::uint8_t* password, std::size_t password_length, const std::uint8_t salt[16],
                unsigned cost, std::uint8_t out[24]) {
    // Room for 72 password bytes and the zero appended below.
    std::uint8_t key[73];
    std::size_t key_length = password_length > 72 ? 72 : password_length;
    if (key_length) std::memcpy(key, password, key_length);
    // The zero is part of the key. As the key is repeated cyclically, "ab" and "abab" would
    // otherwise give the same words. After a full 72 bytes it lies beyond what key_words reads.
    key[key_length++] = 0;

    BlowfishState s;
    blowfish_init_state(s);
    // The salted expansion runs once, on the fresh state; the loop below then alternates unsalted
    // ones.
    blowfish_expand_state(s, salt, 16, key, key_length);
    std::uint32_t kw[18], sw[18];
    // Both streams restart at each expansion, so their words are computed once and reused in every
    // round.
    key_words(key, key_length, kw);
    key_words(salt, 16, sw);
    // The cost is a power of two: cost 10 means 1024 rounds of two expansions, and each step up
    // doubles the work. The 64-bit type holds 2^31 at the highest cost.
    for (std::uint64_t round = 0, rounds = std::uint64_t(1) << cost; round < rounds; ++round) {
        // Password first, then salt. pbkdf_hash uses the opposite order, and neither can be
        // changed without changing the results.
        expand0_words(s, kw);
        expand0_words(s, sw);
    }

    std::uint32_t c[6];
    for (int i = 0; i < 6; ++i) {
        const auto* m = reinterpret_cast<const std::uint8_t*>(kHashMagic) + 4 * i;
        c[i] = (std::uint32_t(m[0]) << 24) | (std::uint32_t(m[1]) << 16) | (std::uint32_t(m[2]) << 8) | m[3];
    }
    // Each pair of words is encrypted 64 times on its own; the three blocks aren't chained.
    for (int n = 0; n < 64; ++n)
        for (int i = 0; i < 6; i += 2) encipher(s, c[i], c[i + 1]);
    for (int i = 0; i < 6; ++i) {
        // Big-endian, unlike the output of pbkdf_hash.
        out[4 * i] = std::uint8_t(c[i] >> 24);
        out[4 * i + 1] = std::uint8_t(c[i] >> 16);
        out[4 * i + 2] = std::uint8_t(c[i] >> 8);
        out[4 * i + 3] = std::uint8_t(c[i]);
    }
    // The key copy, its words and the state all derive from the password, so they are cleared
    // before the stack space is reused.
    wipe(key, sizeof key);
    wipe(kw, sizeof kw);
    wipe(c, sizeof c);
    wipe(&s, sizeof s);
}

// The bcrypt core as bcrypt_pbkdf needs it. It differs from bcrypt_raw in four ways: password and
// salt are 64-byte digests with no added zero, the number of rounds is fixed at 64, the salt is
// expanded before the password, and the output words are little-endian.
void pbkdf_hash(const std::uint8_t sha2pass[64], const std::uint8_t sha2salt[64], std::uint8_t out[32]) {
    BlowfishState s;
    blowfish_init_state(s);
    blowfish_expand_state(s, sha2salt, 64, sha2pass, 64);
    std::uint32_t pw[18], sw[18];
    key_words(sha2pass, 64, pw);
    key_words(sha2salt, 64, sw);
    for (int i = 0; i < 64; ++i) {
        expand0_words(s, sw);
        expand0_words(s, pw);
    }
    std::uint32_t c[8];
    for (int i = 0; i < 8; ++i) {
        const auto* m = reinterpret_cast<const std::uint8_t*>(kPbkdfMagic) + 4 * i;
        c[i] = (std::uint32_t(m[0]) << 24) | (std::uint32_t(m[1]) << 16) | (std::uint32_t(m[2]) << 8) | m[3];
    }
    for (int n = 0; n < 64; ++n)
        for (int i = 0; i < 8; i += 2) encipher(s, c[i], c[i + 1]);
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first: the word 0x11223344 is stored as 44 33 22 11.
        out[4 * i] = std::uint8_t(c[i]);
        out[4 * i + 1] = std::uint8_t(c[i] >> 8);
        out[4 * i + 2] = std::uint8_t(c[i] >> 16);
        out[4 * i + 3] = std::uint8_t(c[i] >> 24);
    }
    wipe(pw, sizeof pw);
    wipe(c, sizeof c);
    wipe(&s, sizeof s);
}

}  // namespace

// Overwrites the whole state, so a used one can be started afresh. The expansion functions only
// modify what they find, so call this first.
void blowfish_init_state(BlowfishState& state) {
    std::memcpy(state.S, kPiS, sizeof state.S);
    std::memcpy(state.P, kPiP, sizeof state.P);
}

// Exports the file-local encipher; the state is only read, and the two halves are replaced by the
// result.
void blowfish_encipher(const BlowfishState& state, std::uint32_t& left, std::uint32_t& right) {
    encipher(state, left, right);
}

// The unsalted expansion for callers that hold key bytes. Repeated rounds with one key are cheaper
// through key_words once and expand0_words each time, as bcrypt_raw does. A zero key_length leaves
// the P-array unkeyed but still runs the encipherments.
void blowfish_expand0_state(BlowfishState& state, const std::uint8_t* key, std::size_t key_length) {
    std::uint32_t kw[18];
    key_words(key, key_length, kw);
    expand0_words(state, kw);
    wipe(kw, sizeof kw);
}

// Like the unsalted expansion, but words of data are XORed into the running block before each
// encipherment. With data_length 0 the two give the same result.
void blowfish_expand_state(BlowfishState& s, const std::uint8_t* data, std::size_t data_length,
                           const std::uint8_t* key, std::size_t key_length) {
    std::size_t pos = 0;
    for (int i = 0; i < 18; ++i) s.P[i] ^= stream_word(key, key_length, pos);
    // The data stream starts at its first byte, independent of where the key stream ended, and
    // from here on runs without a reset through the S-boxes.
    pos = 0;
    std::uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        l ^= stream_word(data, data_length, pos);
        r ^= stream_word(data, data_length, pos);
        encipher(s, l, r);
        s.P[i] = l;
        s.P[i + 1] = r;
    }
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 256; i += 2) {
            // Continues where the P-array loop stopped. That loop used 9 * 8 = 72 bytes, so a
            // 16-byte salt resumes at offset 72 mod 16 = 8.
            l ^= stream_word(data, data_length, pos);
            r ^= stream_word(data, data_length, pos);
            encipher(s, l, r);
            s.S[b][i] = l;
            s.S[b][i + 1] = r;
        }
}

// Writes the characters without padding, then a terminating zero, so out needs one more place than
// the text: 16 bytes give 22 characters plus the zero, 23 bytes give 31 plus the zero.
void bcrypt_b64_encode(char* out, const std::uint8_t* data, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        std::uint32_t c1 = data[i++];
        *out++ = b64_char(c1 >> 2);
        // The two bits left from the first byte become the top of the next character.
        c1 = (c1 & 0x03) << 4;
        // One byte in the last group: two characters are written, the second with four zero bits
        // at the end.
        if (i >= count) {
            *out++ = b64_char(c1);
            break;
        }
        std::uint32_t c2 = data[i++];
        c1 |= c2 >> 4;
        *out++ = b64_char(c1);
        c1 = (c2 & 0x0f) << 2;
        // Two bytes in the last group: three characters, the last with two zero bits at the end.
        if (i >= count) {
            *out++ = b64_char(c1);
            break;
        }
        c2 = data[i++];
        c1 |= c2 >> 6;
        *out++ = b64_char(c1);
        *out++ = b64_char(c2 & 0x3f);
    }
    *out = 0;
}

// Fills count bytes from unpadded text, and returns false when the text ends early or holds a
// character outside the alphabet. Bytes may already have been written to out by then, so use them
// only on true. Text after the needed characters isn't examined.
bool bcrypt_b64_decode(std::uint8_t* out, std::size_t count, const char* text) {
    // Characters needed for count bytes: four per three bytes, and two or
    // three for a final one or two.
    std::size_t chars = count / 3 * 4 + (count % 3 ? count % 3 + 1 : 0);
    // Collects errors instead of leaving at the first one, so the running time doesn't show where
    // a wrong character stands.
    std::uint32_t bad = 0;
    std::uint32_t v[4];
    std::size_t o = 0, t = 0;
    bool ended = false;
    while (o < count) {
        // The last group may be short: for 23 bytes chars is 31, so the eighth group has three
        // characters. This keeps the loop from reading past the field into what follows.
        std::size_t group = chars - t < 4 ? chars - t : 4;
        // Places a short group doesn't fill count as zero bits.
        for (std::size_t k = 0; k < 4; ++k) v[k] = 0;
        for (std::size_t k = 0; k < group; ++k) {
            // Through unsigned char, so that codes from 128 up don't turn negative and widen to
            // huge values, which would break the masks in b64_value.
            std::uint32_t c = static_cast<unsigned char>(text[t]);
            // A zero ends the text: stop reading past it.
            if (c == 0) {
                ended = true;
                break;
            }
            ++t;
            v[k] = b64_value(c);  // 0xff for zero, 128 and up, and anything off the alphabet
            // Valid values are below 64 and add nothing; 0xff leaves 3 here.
            bad |= v[k] >> 6;
        }
        // A group cut off by the end of the text produces no bytes.
        if (ended) break;
        // Six bits of the first value and the top two of the second; the next two lines split the
        // rest 4 + 4 and 2 + 6.
        out[o++] = std::uint8_t((v[0] << 2) | ((v[1] & 0x30) >> 4));
        if (o >= count) break;
        out[o++] = std::uint8_t(((v[1] & 0x0f) << 4) | ((v[2] & 0x3c) >> 2));
        if (o >= count) break;
        out[o++] = std::uint8_t(((v[2] & 0x03) << 6) | v[3]);
    }
    return !ended && bad == 0;
}

// Writes "$2b$", two cost digits, "$", 22 salt characters and 31 hash characters: 60 in all plus
// the zero, so out must hold 61. When it returns false, out is untouched.
bool bcrypt_hash(const void* password, std::size_t password_length, const std::uint8_t salt[16],
                 unsigned cost, char* out) {
    // A null password is refused even with length 0; pass a non-null pointer for an empty one. The
    // upper cost limit matches what bcrypt_verify accepts.
    if (cost < 4 || cost > 31 || password == nullptr || salt == nullptr || out == nullptr) return false;
    std::uint8_t raw[24];
    bcrypt_raw(static_cast<const std::uint8_t*>(password), password_length, salt, cost, raw);
    out[0] = '$';
    out[1] = '2';
    out[2] = 'b';
    out[3] = '$';
    // Always two digits, so the later fields keep their offsets: cost 4 is written "04".
    out[4] = char('0' + cost / 10);
    out[5] = char('0' + cost % 10);
    out[6] = '$';
    // This call puts its terminating zero at offset 29, where the hash begins. The next call
    // overwrites it, so the two must stay in this order.
    bcrypt_b64_encode(out + 7, salt, 16);
    // Only 23 of the 24 bytes go into the text, as the bcrypt format defines; bcrypt_verify
    // compares the same 23.
    bcrypt_b64_encode(out + 29, raw, 23);
    wipe(raw, sizeof raw);
    return true;
}

// Parses the stored text, repeats the computation with its salt and cost, and compares. Malformed
// text returns false just like a wrong password, but before the expensive part.
bool bcrypt_verify(const void* password, std::size_t password_length, const char* hash) {
    if (password == nullptr || hash == nullptr) return false;
    // Stops at 61, so an overlong string is rejected without being read to its end, and a shorter
    // one never past its zero.
    std::size_t n = 0;
    while (n <= 60 && hash[n]) ++n;
    if (n != 60) return false;
    // The prefixes 2a, 2b and 2y are treated alike: the same computation serves all three.
    if (hash[0] != '$' || hash[1] != '2' || (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') ||
        hash[3] != '$' || hash[6] != '$')
        return false;
    if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
    unsigned cost = unsigned(hash[4] - '0') * 10 + unsigned(hash[5] - '0');
    if (cost < 4 || cost > 31) return false;
    std::uint8_t salt[16], stored[23];
    // The salt takes offsets 7 to 28 and the hash 29 to 59. The decoder stops after its count of
    // bytes, so no separator is needed.
    if (!bcrypt_b64_decode(salt, 16, hash + 7) || !bcrypt_b64_decode(stored, 23, hash + 29)) return false;

    // The recomputed bytes are compared directly: encoding them and decoding
    // the text again gives the same 23 bytes.
    std::uint8_t raw[24];
    bcrypt_raw(static_cast<const std::uint8_t*>(password), password_length, salt, cost, raw);
    // Gathers the differences of all 23 bytes before deciding, so the time taken doesn't tell how
    // many leading bytes match.
    std::uint8_t diff = 0;
    for (int i = 0; i < 23; ++i) diff |= std::uint8_t(raw[i] ^ stored[i]);
    wipe(raw, sizeof raw);
    wipe(stored, sizeof stored);
    return diff == 0;
}

// Returns 0 on success and -1 on refused arguments, with out untouched in that case. Each pass of
// the outer loop makes one 32-byte block and spreads it over the output.
int bcrypt_pbkdf(const void* password, std::size_t password_length, const void* salt,
                 std::size_t salt_length, std::uint8_t* out, std::size_t out_length, unsigned rounds) {
    // Empty passwords and salts are refused here, unlike in bcrypt_hash. The limit of 1024 output
    // bytes means at most 32 blocks.
    if (rounds == 0 || password == nullptr || password_length == 0 || salt == nullptr || salt_length == 0 ||
        out == nullptr || out_length == 0 || out_length > 1024 || salt_length > (std::size_t(1) << 20))
        return -1;
    std::uint8_t sha2pass[64], sha2salt[64], tmp[32], block[32];
    {
        // The password is hashed once for all blocks and rounds; the scope ends right after the
        // temporary digest is wiped.
        auto d = sha512(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(password), password_length));
        std::memcpy(sha2pass, d.data(), 64);
        wipe(d.data(), d.size());
    }
    // stride is the number of blocks and amount the bytes taken from each, both rounded up. For 48
    // bytes: stride 2, amount 24. For 33 bytes: stride 2, amount 17.
    const std::size_t stride = (out_length + 31) / 32;
    std::size_t amount = (out_length + stride - 1) / stride;
    std::size_t remaining = out_length;
    for (std::uint32_t count = 1; remaining > 0; ++count) {
        // The block number, from 1 and big-endian, is hashed after the salt, so each block starts
        // from a different salt digest.
        std::uint8_t cnt[4] = {std::uint8_t(count >> 24), std::uint8_t(count >> 16), std::uint8_t(count >> 8),
                               std::uint8_t(count)};
        Sha512 ctx;
        ctx.is384 = 0;
        ctx.init();
        ctx.update(salt, salt_length);
        ctx.update(cnt, 4);
        ctx.final(sha2salt);
        pbkdf_hash(sha2pass, sha2salt, tmp);
        std::memcpy(block, tmp, 32);
        // Starts at 1 because the first round was done above. Each further round hashes the
        // previous output as its salt and XORs its result into the block, so rounds can't be
        // skipped or run in parallel.
        for (unsigned r = 1; r < rounds; ++r) {
            auto d = sha512(std::span<const std::uint8_t>(tmp, 32));
            std::memcpy(sha2salt, d.data(), 64);
            pbkdf_hash(sha2pass, sha2salt, tmp);
            for (int i = 0; i < 32; ++i) block[i] ^= tmp[i];
        }
        // The last block may owe fewer bytes: of 33, the first block gives 17 and the second 16.
        if (amount > remaining) amount = remaining;
        std::size_t i = 0;
        for (; i < amount; ++i) {
            // Blocks are interleaved, not appended: with stride 2 the first block fills offsets 0,
            // 2, 4 and the second 1, 3, 5. Even a prefix of the output thus depends on several
            // blocks.
            std::size_t dest = i * stride + (count - 1);
            if (dest >= out_length) break;
            out[dest] = block[i];
        }
        // Subtracts the bytes really placed, which is what ends the outer loop.
        remaining -= i;
    }
    wipe(block, sizeof block);
    wipe(tmp, sizeof tmp);
    wipe(sha2pass, sizeof sha2pass);
    wipe(sha2salt, sizeof sha2salt);
    return 0;
}

}  // namespace ovex::crypto
