/* Kolibra's flash loader: runs in the chip's RAM, started by the bootloader's Go, takes the
 * image from the host at a higher line rate and programs it through the flash interface.
 * The line protocol is described in docs/turbo.md.
 *
 * Built twice by scripts/make-turbo.sh: -DTURBO_F1 (STM32F1, RM0008) and -DTURBO_F4
 * (STM32F4, RM0090), each linked at the RAM address the host loads it to. It polls the USART
 * and the flash interface: no interrupts, no DMA. While the flash programs one frame, the
 * next arrives into the other buffer.
 *
 * The first words (see head below) are what Go and the host need: stack pointer, entry, a
 * magic word, the end of the RAM the loader uses (code and its variables), then the
 * parameter block the host fills in before Go. */

#include <stdint.h>

#define REG(a) (*(volatile uint32_t *)(a))

#if defined(TURBO_F1)
#define RCC 0x40021000u
#define RCC_CR REG(RCC + 0x00)
#define RCC_CFGR REG(RCC + 0x04)
#define RCC_APB2RSTR REG(RCC + 0x0C)
#define RCC_APB1RSTR REG(RCC + 0x10)
#define FLASH 0x40022000u
#define FLASH_SR_BSY (1u << 0)
#define FLASH_SR_ERRORS ((1u << 2) | (1u << 4)) /* PGERR, WRPRTERR */
#define FLASH_SR_EOP (1u << 5)
#define FLASH_CR_PG (1u << 0)
#define FLASH_CR_PER (1u << 1)
#define FLASH_CR_STRT (1u << 6)
#define FLASH_CR_LOCK (1u << 7)
#define HSI_HZ 8000000u
#elif defined(TURBO_F4)
#define RCC 0x40023800u
#define RCC_CR REG(RCC + 0x00)
#define RCC_PLLCFGR REG(RCC + 0x04)
#define RCC_CFGR REG(RCC + 0x08)
#define RCC_APB1RSTR REG(RCC + 0x20)
#define RCC_APB2RSTR REG(RCC + 0x24)
#define FLASH 0x40023C00u
#define FLASH_SR_BSY (1u << 16)
/* OPERR, WRPERR, PGAERR, PGPERR, PGSERR */
#define FLASH_SR_ERRORS ((1u << 1) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7))
#define FLASH_SR_EOP (1u << 0)
#define FLASH_CR_PG (1u << 0)
#define FLASH_CR_SER (1u << 1)
#define FLASH_CR_STRT (1u << 16)
#define FLASH_CR_LOCK (1u << 31)
#define HSI_HZ 16000000u
#else
#error "TURBO_F1 or TURBO_F4"
#endif

#define FLASH_ACR REG(FLASH + 0x00)
#define FLASH_KEYR REG(FLASH + 0x04)
#define FLASH_SR REG(FLASH + 0x0C)
#define FLASH_CR REG(FLASH + 0x10)
#define FLASH_AR REG(FLASH + 0x14)

#define SYST_CSR REG(0xE000E010u)
#define SYST_RVR REG(0xE000E014u)
#define SYST_CVR REG(0xE000E018u)

#define USART_SR 0x00u
#define USART_DR 0x04u
#define USART_BRR 0x08u
#define USART_CR1 0x0Cu
#define SR_FE (1u << 1)
#define SR_ORE (1u << 3)
#define SR_RXNE (1u << 5)
#define SR_TC (1u << 6)
#define SR_TXE (1u << 7)
#define CR1_UE (1u << 13)

/* Line protocol. */
#define FRAME_SYNC 0x5A
#define REPLY_ACK 0x79
#define REPLY_NACK 0x1F
#define REPLY_ERR 0xEE
#define CMD_RATE 'B'
#define CMD_PING 'P'
#define CMD_ERASE 'E'
#define CMD_WRITE 'W'
#define CMD_CRC 'C'
#define CMD_QUIT 'Q'

/* Error codes of an ERR reply. */
#define ERR_PROGRAM 1  /* programming stopped with an error bit: address, status register */
#define ERR_ERASE 2    /* erasing stopped with an error bit */
#define ERR_RANGE 3    /* a frame outside the flash, or not aligned to the width */
#define ERR_LOCKED 4   /* the flash interface did not unlock */
#define ERR_TIMEOUT 5  /* the flash stayed busy past its longest time */
#define ERR_VERIFY 6   /* a programmed word reads back otherwise */

struct params {
    uint32_t sysmem;       /* the bootloader's vector table */
    uint32_t flash_start;  /* and size */
    uint32_t flash_size;
    uint32_t usart[2];     /* USARTs the bootloader may have been reached on, 0: none */
    uint32_t usart_apb[2]; /* their bus: 1 APB1, 2 APB2 */
    uint32_t buf[2];       /* two frame buffers of buf_size bytes */
    uint32_t buf_size;
    uint32_t psize;        /* F4: programming width 0 x8, 1 x16, 2 x32 */
    uint32_t confirm_ms;   /* the first frame at the new rate must come within this */
    uint32_t idle_ms;      /* no byte for this long: back into the bootloader */
    uint32_t busy_ms;      /* the longest a flash operation may keep BSY */
};

extern uint32_t _end;
void loader_main(void);

__attribute__((section(".head"), used)) const struct {
    uint32_t sp, entry, magic, end;
} head = {0, (uint32_t)&loader_main + 1, 0x314C544B /* "KTL1" */, (uint32_t)&_end};

__attribute__((section(".params"), used)) volatile struct params P;

/* ---------------------------------------------------------------- state */

static uint32_t crc_table[256];
static uint32_t usart;           /* the USART in use */
static uint32_t old_brr, old_hz; /* the bootloader's divider and bus clock */
static uint32_t bus_hz;          /* the USART's bus clock after the switch */
static uint32_t ms_ticks;        /* SysTick periods of 1 ms since the start */

/* The flash job that runs while the next frame arrives. */
static uint32_t job_kind; /* 0 none, 1 program, 2 erase */
static const uint8_t *job_src;
static uint32_t job_addr, job_end, job_start_ms;
static uint32_t job_checked; /* the units below it have been read back */
static uint32_t job_last;    /* the unit written last, or the unit being erased */
static uint8_t err_code;
static uint32_t err_addr, err_sr;

static inline uint32_t usart_reg(uint32_t off) {
    return REG(usart + off);
}

/* ---------------------------------------------------------------- time */

static void tick(void) {
    if (SYST_CSR & (1u << 16)) ++ms_ticks;
}

/* ---------------------------------------------------------------- clocks */

static uint32_t ahb_div(uint32_t bits) {
    static const uint8_t shift[8] = {1, 2, 3, 4, 6, 7, 8, 9};
    return bits < 8 ? 1 : 1u << shift[bits - 8];
}

static uint32_t apb_div(uint32_t bits) {
    return bits < 4 ? 1 : 1u << (bits - 3);
}

/* The system clock as the clock tree is set now; 0 where it runs from a crystal. */
static uint32_t sysclk_now(void) {
    uint32_t sws = (RCC_CFGR >> 2) & 3;
    if (sws == 0) return HSI_HZ;
    if (sws != 2) return 0;
#if defined(TURBO_F1)
    uint32_t cfgr = RCC_CFGR;
    if (cfgr & (1u << 16)) return 0;
    uint32_t mul = ((cfgr >> 18) & 0xF) + 2;
    if (mul > 16) mul = 16;
    return HSI_HZ / 2 * mul;
#else
    uint32_t c = RCC_PLLCFGR;
    if (c & (1u << 22)) return 0;
    uint32_t m = c & 0x3F, n = (c >> 6) & 0x1FF, p = 2 * (((c >> 16) & 3) + 1);
    return m ? HSI_HZ / m * n / p : 0;
#endif
}

static uint32_t bus_clock(uint32_t apb) {
    uint32_t cfgr = RCC_CFGR;
    uint32_t hclk = sysclk_now() / ahb_div((cfgr >> 4) & 0xF);
#if defined(TURBO_F1)
    uint32_t bits = apb == 2 ? (cfgr >> 11) & 7 : (cfgr >> 8) & 7;
#else
    uint32_t bits = apb == 2 ? (cfgr >> 13) & 7 : (cfgr >> 10) & 7;
#endif
    return hclk / apb_div(bits);
}

static void wait_clock_source(uint32_t sws) {
    while (((RCC_CFGR >> 2) & 3) != sws) {
    }
}

/* Back to the internal oscillator, as after a reset. */
static void clock_to_hsi(void) {
    RCC_CR |= 1u; /* HSION */
    while (!(RCC_CR & 2u)) {
    }
    RCC_CFGR &= ~3u;
    wait_clock_source(0);
    RCC_CR &= ~(1u << 24); /* PLL off */
#if defined(TURBO_F1)
    RCC_CFGR = 0;
    FLASH_ACR = (FLASH_ACR & ~7u);
#else
    RCC_CFGR = 0;
    FLASH_ACR = 0;
#endif
}

/* F1: HSI/2 x16 = 64 MHz, two wait states (RM0008: above 48 MHz), APB1 /2 (at most 36 MHz),
 * APB2 64 MHz. F4: HSI/8 x168 /4 = 84 MHz, four wait states (one per 20 MHz at the lowest
 * supply: right at any voltage), APB1 /2, APB2 84 MHz. */
static void clock_to_pll(void) {
    clock_to_hsi();
#if defined(TURBO_F1)
    FLASH_ACR = (FLASH_ACR & ~7u) | 2u;
    RCC_CFGR = (14u << 18) | (4u << 8); /* PLLSRC HSI/2, PLLMUL x16, PPRE1 /2 */
#else
    FLASH_ACR = 4u;
    RCC_PLLCFGR = 8u | (168u << 6) | (1u << 16) | (7u << 24);
    RCC_CFGR = (4u << 10); /* PPRE1 /2 */
#endif
    RCC_CR |= 1u << 24;
    while (!(RCC_CR & (1u << 25))) {
    }
    RCC_CFGR |= 2u;
    wait_clock_source(2);
}

static void systick_start(uint32_t hclk) {
    SYST_CSR = 0;
    SYST_RVR = hclk / 1000 - 1;
    SYST_CVR = 0;
    SYST_CSR = 5; /* processor clock, on, no interrupt */
}

/* ---------------------------------------------------------------- CRC-32 (zlib's) */

static void crc_init(void) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
}

static inline uint32_t crc_byte(uint32_t crc, uint8_t b) {
    return crc_table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

/* ---------------------------------------------------------------- flash */

static uint32_t width(void) {
#if defined(TURBO_F1)
    return 2;
#else
    return 1u << P.psize;
#endif
}

static void job_fail(uint8_t code, uint32_t addr, uint32_t sr) {
    if (!err_code) {
        err_code = code;
        err_addr = addr;
        err_sr = sr;
    }
    FLASH_SR = FLASH_SR_ERRORS | FLASH_SR_EOP;
    FLASH_CR = 0;
    job_kind = 0;
}

/* One step of the running job: called between bytes, it never waits for the flash. */
static void job_step(void) {
    if (!job_kind) return;
    uint32_t sr = FLASH_SR;
    if (sr & FLASH_SR_BSY) {
        if (ms_ticks - job_start_ms > P.busy_ms) job_fail(ERR_TIMEOUT, job_last, sr);
        return;
    }
    if (sr & FLASH_SR_ERRORS) return job_fail(job_kind == 1 ? ERR_PROGRAM : ERR_ERASE, job_last, sr);
    if (job_kind == 2) {
        FLASH_SR = FLASH_SR_EOP;
        FLASH_CR = 0;
        job_kind = 0;
        return;
    }
    /* The unit written last must read back as sent. */
    if (job_checked != job_addr) {
        const uint32_t w = width();
        const volatile uint8_t *f = (const volatile uint8_t *)(job_addr - w);
        for (uint32_t i = 0; i < w; ++i)
            if (f[i] != job_src[i - w]) return job_fail(ERR_VERIFY, job_addr - w, sr);
        job_checked = job_addr;
    }
    const uint32_t w = width();
    /* A few units per call at most: a byte arrives every few hundred cycles. */
    for (int n = 0; n < 8 && job_addr < job_end; ++n) {
        const uint8_t *s = job_src;
        uint32_t all = 0xFF;
        for (uint32_t i = 0; i < w; ++i) all &= s[i];
        if (all == 0xFF) { /* nothing to program: the cell stays erased */
            job_src += w;
            job_addr += w;
            job_checked = job_addr;
            continue;
        }
        if (w == 1)
            *(volatile uint8_t *)job_addr = s[0];
        else if (w == 2)
            *(volatile uint16_t *)job_addr = (uint16_t)(s[0] | s[1] << 8);
        else
            *(volatile uint32_t *)job_addr =
                (uint32_t)s[0] | (uint32_t)s[1] << 8 | (uint32_t)s[2] << 16 | (uint32_t)s[3] << 24;
        job_start_ms = ms_ticks;
        job_last = job_addr;
        job_src += w;
        job_addr += w;
        return;
    }
    if (job_addr < job_end) return;
    job_checked = job_addr;
    FLASH_SR = FLASH_SR_EOP;
    FLASH_CR = 0;
    job_kind = 0;
}

static void job_finish(void) {
    while (job_kind) {
        tick();
        job_step();
    }
}

static void start_program(const uint8_t *src, uint32_t addr, uint32_t len) {
    job_src = src;
    job_addr = addr;
    job_checked = addr;
    job_end = addr + len;
#if defined(TURBO_F1)
    FLASH_CR = FLASH_CR_PG;
#else
    FLASH_CR = FLASH_CR_PG | (P.psize << 8);
#endif
    job_start_ms = ms_ticks;
    job_kind = 1;
    job_step();
}

static void start_erase(uint32_t addr, uint32_t unit) {
    job_addr = addr;
    job_last = addr;
#if defined(TURBO_F1)
    (void)unit;
    FLASH_CR = FLASH_CR_PER;
    FLASH_AR = addr;
    FLASH_CR = FLASH_CR_PER | FLASH_CR_STRT;
#else
    FLASH_CR = FLASH_CR_SER | (unit << 3) | (P.psize << 8);
    FLASH_CR = FLASH_CR_SER | (unit << 3) | (P.psize << 8) | FLASH_CR_STRT;
#endif
    job_start_ms = ms_ticks;
    job_kind = 2;
}

/* ---------------------------------------------------------------- line */

static void send(uint8_t b) {
    while (!(usart_reg(USART_SR) & SR_TXE)) {
    }
    REG(usart + USART_DR) = b;
}

static void send32(uint32_t v) {
    for (int i = 0; i < 4; ++i) send((uint8_t)(v >> (8 * i)));
}

static void drain(void) {
    while (!(usart_reg(USART_SR) & SR_TC)) {
    }
}

static void set_rate_divider(uint32_t brr) {
    drain();
    REG(usart + USART_BRR) = brr;
}

/* The next byte within `ms` (or -1), stepping the flash job meanwhile. */
static int receive(uint32_t ms) {
    const uint32_t start = ms_ticks;
    for (;;) {
        uint32_t sr = usart_reg(USART_SR);
        if (sr & SR_RXNE) {
            uint32_t v = REG(usart + USART_DR);
            if (sr & (SR_FE | SR_ORE)) return -2; /* damaged or a byte lost */
            return (int)(v & 0xFF);
        }
        if (sr & SR_ORE) (void)REG(usart + USART_DR);
        tick();
        job_step();
        if (ms_ticks - start >= ms) return -1;
    }
}

struct frame {
    uint8_t cmd;
    uint16_t len;
    uint32_t addr;
    uint8_t *data;
};

/* A damaged frame is answered once the line has been quiet this long. */
#define QUIET_MS 2

/* The greeting at a new rate follows its ACK after this long. */
#define GREETING_DELAY_MS 20

static void wait_ms(uint32_t ms) {
    const uint32_t start = ms_ticks;
    while (ms_ticks - start < ms) tick();
}

/* Between bytes of one frame at most this long; the host sends a frame in one go. */
#define BYTE_GAP_MS 20

/* 1: a frame arrived whole with its CRC right; 0: damaged (answer NACK); -1: nothing came
 * within `ms`. */
static int get_frame(struct frame *f, uint8_t *buf, uint32_t ms) {
    int b;
    do {
        b = receive(ms);
        if (b == -1) return -1;
    } while (b != FRAME_SYNC);
    uint8_t hdr[7];
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 7; ++i) {
        b = receive(BYTE_GAP_MS);
        if (b < 0) return 0;
        hdr[i] = (uint8_t)b;
        crc = crc_byte(crc, hdr[i]);
    }
    f->cmd = hdr[0];
    f->len = (uint16_t)(hdr[1] | hdr[2] << 8);
    f->addr = (uint32_t)hdr[3] | (uint32_t)hdr[4] << 8 | (uint32_t)hdr[5] << 16 |
              (uint32_t)hdr[6] << 24;
    f->data = buf;
    const uint32_t n = f->len;
    if (n > P.buf_size) return 0;
    for (uint32_t i = 0; i < n; ++i) {
        b = receive(BYTE_GAP_MS);
        if (b < 0) return 0;
        buf[i] = (uint8_t)b;
        crc = crc_byte(crc, (uint8_t)b);
    }
    uint32_t got = 0;
    for (int i = 0; i < 4; ++i) {
        b = receive(BYTE_GAP_MS);
        if (b < 0) return 0;
        got |= (uint32_t)b << (8 * i);
    }
    return got == ~crc ? 1 : 0;
}

static uint32_t data_word(const struct frame *f) {
    if (f->len < 4) return 0;
    return (uint32_t)f->data[0] | (uint32_t)f->data[1] << 8 | (uint32_t)f->data[2] << 16 |
           (uint32_t)f->data[3] << 24;
}

static void reply_status(void) {
    if (err_code) {
        send(REPLY_ERR);
        send(err_code);
        send32(err_addr);
        send32(err_sr);
    } else {
        send(REPLY_ACK);
    }
}

static int in_flash(uint32_t addr, uint32_t len) {
    return addr >= P.flash_start && len <= P.flash_size && addr - P.flash_start <= P.flash_size - len;
}

static void hello(void) {
    send('K');
    send('T');
    send(1); /* protocol version */
}

/* ---------------------------------------------------------------- back to the bootloader */

/* Into the bootloader through its vector table: its stack pointer and its entry. */
__attribute__((noreturn)) static void jump_to_bootloader(void) {
    const uint32_t sysmem = P.sysmem;
    __asm volatile(
        "ldr r1, [%0, #0]\n"
        "msr msp, r1\n"
        "ldr r1, [%0, #4]\n"
        "bx r1\n" ::"r"(sysmem)
        : "r1", "memory");
    for (;;) {
    }
}

/* Everything as the bootloader left it: flash locked, SysTick off, the clock tree at its
 * reset state, the USART at the bootloader's divider. */
__attribute__((noreturn)) static void back_to_bootloader(void) {
    job_finish();
    drain();
    FLASH_CR = FLASH_CR_LOCK;
    SYST_CSR = 0;
    clock_to_hsi();
    REG(usart + USART_BRR) = old_brr;
    jump_to_bootloader();
}

/* ---------------------------------------------------------------- main */

void loader_main(void) {
    __asm volatile("cpsid i");
    ms_ticks = 0;
    job_kind = 0;
    err_code = 0;
    usart = 0;
    uint32_t apb = 2;
    for (int i = 0; i < 2; ++i) {
        if (P.usart[i] && (REG(P.usart[i] + USART_CR1) & CR1_UE)) {
            usart = P.usart[i];
            apb = P.usart_apb[i];
            break;
        }
    }
    /* No USART on (nobody to talk to) or a clock this loader cannot work out: back at once. */
    if (!usart) jump_to_bootloader();
    old_hz = bus_clock(apb);
    old_brr = usart_reg(USART_BRR);
    if (old_hz == 0 || old_brr == 0) jump_to_bootloader();
    const uint32_t old_rate = old_hz / old_brr;
    drain();
    clock_to_pll();
    bus_hz = bus_clock(apb);
    /* The bootloader's rate at the new clock. */
    const uint32_t slow_brr = (bus_hz + old_rate / 2) / old_rate;
    REG(usart + USART_BRR) = slow_brr;
#if defined(TURBO_F1)
    systick_start(64000000u);
#else
    systick_start(84000000u);
#endif
    crc_init();
    FLASH_KEYR = 0x45670123u;
    FLASH_KEYR = 0xCDEF89ABu;
    FLASH_SR = FLASH_SR_ERRORS | FLASH_SR_EOP;
    if (FLASH_CR & FLASH_CR_LOCK) err_code = ERR_LOCKED;
    hello();

    uint32_t cur = 0;
    int confirming = 0; /* waiting for the first frame at a new rate */
    for (;;) {
        struct frame f;
        uint32_t wait = confirming ? P.confirm_ms : P.idle_ms;
        int got = get_frame(&f, (uint8_t *)P.buf[cur], wait);
        if (got < 0) {
            if (confirming) {
                /* The host never spoke at the new rate: back to the old one, say so there. */
                set_rate_divider(slow_brr);
                confirming = 0;
                hello();
                continue;
            }
            back_to_bootloader();
        }
        if (got == 0) {
            if (confirming) continue; /* garbage at the new rate counts as nothing yet */
            /* The rest of a damaged frame may still be coming: answer once the line is quiet,
             * so that the repeated frame does not meet it. */
            while (receive(QUIET_MS) != -1) {
            }
            send(REPLY_NACK);
            continue;
        }
        confirming = 0;
        switch (f.cmd) {
            case CMD_RATE: {
                const uint32_t rate = f.addr;
                const uint32_t brr = rate ? (bus_hz + rate / 2) / rate : 0;
                /* At least 16 clocks a bit, and within 2 % of what was asked. */
                if (brr < 16 || brr > 0xFFFF ||
                    (bus_hz / brr > rate ? bus_hz / brr - rate : rate - bus_hz / brr) * 50 > rate) {
                    send(REPLY_NACK);
                    break;
                }
                job_finish();
                send(REPLY_ACK);
                set_rate_divider(brr);
                /* The host changes its own rate once it has the ACK (through a USB adapter that
                 * takes a few ms): the greeting waits for it. */
                wait_ms(GREETING_DELAY_MS);
                /* The greeting at the new rate; the next frame must follow at it. */
                send(0xA5);
                send('T');
                send('K');
                send(0x5A);
                confirming = 1;
                break;
            }
            case CMD_PING: /* answered once every frame before it is programmed */
                job_finish();
                reply_status();
                break;
            case CMD_ERASE:
                job_finish();
                if (!err_code && !in_flash(f.addr, 1)) job_fail(ERR_RANGE, f.addr, 0);
                reply_status();
                if (!err_code) start_erase(f.addr, data_word(&f));
                break;
            case CMD_WRITE: {
                const uint32_t w = width();
                job_finish();
                if (!err_code && (!in_flash(f.addr, f.len) || (f.addr & (w - 1)) || (f.len & (w - 1))))
                    job_fail(ERR_RANGE, f.addr, 0);
                reply_status();
                if (!err_code) {
                    start_program(f.data, f.addr, f.len);
                    cur ^= 1;
                }
                break;
            }
            case CMD_CRC: {
                const uint32_t len = data_word(&f);
                job_finish();
                if (!err_code && !in_flash(f.addr, len)) job_fail(ERR_RANGE, f.addr, 0);
                if (err_code) {
                    reply_status();
                    break;
                }
                uint32_t crc = 0xFFFFFFFFu;
                const volatile uint8_t *p = (const volatile uint8_t *)f.addr;
                for (uint32_t i = 0; i < len; ++i) crc = crc_byte(crc, p[i]);
                send(REPLY_ACK);
                send32(~crc);
                break;
            }
            case CMD_QUIT:
                job_finish();
                reply_status();
                back_to_bootloader();
                break;
            default:
                send(REPLY_NACK);
                break;
        }
    }
}
