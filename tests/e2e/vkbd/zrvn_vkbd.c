/* A keyboard for the end-to-end tests on Wayland: a virtual keyboard (zwp_virtual_keyboard_v1)
 * with a keymap of a real layout ("us", "ru", ...) that presses keys by their physical key
 * codes, as a scanner attached to a PC with that layout would.
 *
 *   zrvn-vkbd LAYOUT            (WAYLAND_DISPLAY names the compositor's socket)
 *
 * It uploads the keymap once, prints "ready", then reads commands from standard input:
 *
 *   type STAMPS DELAY KEY...    press and release each KEY, DELAY milliseconds apart.
 *                               KEY is a keysym name ("4", "W", "Cyrillic_tse", "Return"), a
 *                               character as U+HEX, or "shift+NAME"; the key is the one the
 *                               keymap gives that keysym (Shift is pressed for a shifted level). STAMPS "real" stamps the
 *                               keys with this process's monotonic clock in milliseconds, "zero"
 *                               with 0 (unknown time), as some input tools do.
 *                               Answers "press TIME KEY" for each key, with the time its press
 *                               left this process on its own clock in milliseconds, then
 *                               "done GAP" with the longest time between two presses; or
 *                               "error TEXT".
 *   quit
 *
 * The gap is how the tests tell a burst that left here in pieces (the machine held this process
 * up) from one the kiosk split by itself.
 */
#define _GNU_SOURCE
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

static struct wl_seat* seat;
static struct zwp_virtual_keyboard_manager_v1* manager;

static void global_added(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
    uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}

static void global_removed(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = { global_added, global_removed };

static struct wl_display* display;
static struct zwp_virtual_keyboard_v1* keyboard;
static struct xkb_keymap* keymap;
static struct xkb_state* state;

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static void sleep_ms(double ms)
{
    if (ms <= 0)
        return;
    struct timespec ts = { (time_t)(ms / 1000), (long)((ms - (time_t)(ms / 1000) * 1000.0) * 1e6) };
    nanosleep(&ts, NULL);
}

/* The key code and shift level that give `sym` in the first layout of the keymap. */
static int find_key(xkb_keysym_t sym, xkb_keycode_t* code, int* level)
{
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t max = xkb_keymap_max_keycode(keymap);
    for (int want_level = 0; want_level < 2; ++want_level) {
        for (xkb_keycode_t k = min; k <= max; ++k) {
            if ((int)xkb_keymap_num_levels_for_key(keymap, k, 0) <= want_level)
                continue;
            const xkb_keysym_t* syms;
            const int n = xkb_keymap_key_get_syms_by_level(keymap, k, 0, want_level, &syms);
            if (n == 1 && syms[0] == sym) {
                *code = k;
                *level = want_level;
                return 1;
            }
        }
    }
    return 0;
}

static uint32_t stamp_of(int real)
{
    return real ? (uint32_t)(unsigned long long)now_ms() : 0;
}

/* Sends one key change (code is an xkb key code: evdev + 8) and the modifiers it leaves. */
static void send_key(xkb_keycode_t code, int pressed, int real_stamps)
{
    zwp_virtual_keyboard_v1_key(keyboard, stamp_of(real_stamps), code - 8,
        pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    xkb_state_update_key(state, code, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
        xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
}

static void type_keys(char* args)
{
    char* save = NULL;
    const char* stamps = strtok_r(args, " \t\n", &save);
    const char* delay_text = strtok_r(NULL, " \t\n", &save);
    if (!stamps || !delay_text) {
        printf("error usage: type real|zero DELAY KEY...\n");
        return;
    }
    const int real = strcmp(stamps, "real") == 0;
    const double delay = atof(delay_text);

    /* Resolve every key first, so that a wrong name types nothing. */
    struct {
        xkb_keycode_t code;
        int shift;
        const char* name;
    } keys[512];
    int count = 0;
    for (char* name = strtok_r(NULL, " \t\n", &save); name; name = strtok_r(NULL, " \t\n", &save)) {
        if (count == 512) {
            printf("error too many keys\n");
            return;
        }
        int shift = 0;
        if (strncmp(name, "shift+", 6) == 0) {
            shift = 1;
            name += 6;
        }
        xkb_keysym_t sym = strncmp(name, "U+", 2) == 0 ? xkb_utf32_to_keysym((uint32_t)strtoul(name + 2, NULL, 16))
                                                     : xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
        if (sym == XKB_KEY_NoSymbol)
            sym = xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
        int level = 0;
        if (sym == XKB_KEY_NoSymbol || !find_key(sym, &keys[count].code, &level)) {
            printf("error no key gives '%s' in this keymap\n", name);
            return;
        }
        keys[count].shift = shift || level == 1;
        keys[count].name = name;
        ++count;
    }

    xkb_keycode_t shift_code;
    int shift_level;
    if (!find_key(XKB_KEY_Shift_L, &shift_code, &shift_level)) {
        printf("error the keymap has no Shift_L\n");
        return;
    }

    /* The compositor makes a keyboard the seat's own at its first key and tells the focused
     * window about the switch with that key already down, so the window never sees it pressed.
     * A Shift goes first for that, and the keys follow well after the kiosk's burst interval:
     * should the Shift come through after all, it is a burst of its own without text. */
    send_key(shift_code, 1, real);
    send_key(shift_code, 0, real);
    wl_display_roundtrip(display);
    sleep_ms(150);

    double previous = -1, gap = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            sleep_ms(delay);
        if (keys[i].shift)
            send_key(shift_code, 1, real);
        send_key(keys[i].code, 1, real);
        wl_display_flush(display);
        const double sent = now_ms();
        printf("press %.3f %s\n", sent, keys[i].name);
        if (previous >= 0 && sent - previous > gap)
            gap = sent - previous;
        previous = sent;
        send_key(keys[i].code, 0, real);
        if (keys[i].shift)
            send_key(shift_code, 0, real);
        wl_display_flush(display);
    }
    wl_display_roundtrip(display);
    printf("done %.1f\n", gap);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: zrvn-vkbd LAYOUT\n");
        return 2;
    }
    display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "zrvn-vkbd: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!seat || !manager) {
        fprintf(stderr, "zrvn-vkbd: the compositor offers no %s\n",
            seat ? "virtual keyboard manager" : "seat");
        return 1;
    }

    struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const struct xkb_rule_names names = { "evdev", "pc105", argv[1], "", "" };
    keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    if (!keymap) {
        fprintf(stderr, "zrvn-vkbd: cannot compile a keymap for layout '%s'\n", argv[1]);
        return 1;
    }
    state = xkb_state_new(keymap);
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = strlen(text) + 1;
    const int fd = memfd_create("zrvn-vkbd-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
        fprintf(stderr, "zrvn-vkbd: cannot hand the keymap over\n");
        return 1;
    }
    free(text);

    keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "zrvn-vkbd: the compositor refused the keyboard\n");
        return 1;
    }
    close(fd);
    printf("ready\n");
    fflush(stdout);

    char line[8192];
    while (fgets(line, sizeof line, stdin)) {
        if (strncmp(line, "quit", 4) == 0)
            break;
        if (strncmp(line, "type ", 5) == 0)
            type_keys(line + 5);
        else
            printf("error unknown command\n");
        fflush(stdout);
        if (wl_display_get_error(display)) {
            fprintf(stderr, "zrvn-vkbd: the connection failed\n");
            return 1;
        }
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
