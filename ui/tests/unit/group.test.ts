import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { groupLedgerFixture } from '../../demo/group-fixture';
import { decodeGroupLedger, decodeSharedFolder, ownName } from '../../src/group';
import { countGames, tally } from '../../src/ledger';
import { GROUP_POLL_MS, GroupLedgerModel, PREFIX_GROUP_FAILED } from '../../src/models/group-ledger';
import { ruleById } from '../../src/rules';
import { browserTimers } from '../../src/types';
import { advance, FakeCore, flush } from './helpers';

const settlement = { rule: 'classic', mode: 'team', payers: ['乙'], groups: [['甲', 2], ['乙', 1]], settledAt: 1, stake: 300 };
const row = (id: number, status: string, s: unknown = settlement) => [
  id,
  'ARAM',
  100,
  1000 + id,
  [
    ['甲', 1, 1, 1, 1, 1, 1, 1, 1],
    ['乙', 1, 1, 1, 1, 1, 1, 1, 1],
    ['路人', 1, 1, 1, 1, 1, 1, 1, 0],
  ],
  s,
  status,
  2,
];

describe('decodeGroupLedger', () => {
  const choice = { ruleId: 'classic', fourPlayerMode: 'team', stake: 0 } as const;
  const counted = (reply: unknown) => countGames(decodeGroupLedger(reply).games, choice, ruleById('classic'));

  it('counts only the agreed games; a conflict counts nowhere even if its row carries a settlement', () => {
    const reply = { games: [row(1, 'agreed'), row(2, 'conflict'), row(3, 'unsettled', null), row(4, 'something new')] };
    const group = decodeGroupLedger(reply);
    expect(group.games.map((g) => g.gameId)).toEqual([1]);
    expect(group.unsettled).toBe(1);
    const { verdicts, unsettled } = counted(reply);
    expect(unsettled).toEqual([]);
    // Members stand for friends; the stranger counts nowhere.
    expect(tally(verdicts).map((r) => [r.name, r.games, r.paid, r.amount])).toEqual([
      ['乙', 1, 1, 300],
      ['甲', 1, 0, 0],
    ]);
  });

  it('drops what it cannot read and keeps the rest', () => {
    const group = decodeGroupLedger({
      version: 7,
      sharing: { state: 'sideways', lastReadAt: 1.5 },
      members: [{ name: '甲', deviceId: 'aa' }, 'junk'],
      games: [row(1, 'agreed', { rule: '', mode: 'team', payers: [], groups: [] }), 'junk', row(2, 'agreed')],
      conflicts: [
        { gameId: 5, timestamp: 9, verdicts: [{ deviceId: 'aa', owner: '甲', by: '甲', rev: 2, settlement }, { deviceId: 'bb', settlement: 'x' }] },
        { gameId: 'six', verdicts: [] },
      ],
      notices: [{ file: 'f', text: '' }, { file: 'g', text: '读不了' }],
    });
    expect(group.version).toBe('');
    expect(group.sharing).toEqual({ state: 'off', lastReadAt: null });
    expect(group.members).toEqual([
      { name: '甲', puuid: '', deviceId: 'aa' },
      { name: '', puuid: '', deviceId: '' },
    ]);
    expect(group.games.map((g) => g.gameId)).toEqual([2]);
    expect(group.conflicts).toEqual([{ gameId: 5, timestamp: 9, verdicts: [{ deviceId: 'aa', owner: '甲', by: '甲', rev: 2, settlement }] }]);
    expect(group.notices).toEqual([{ file: 'g', text: '读不了' }]);
    expect(decodeGroupLedger(null).games).toEqual([]);
  });

  it('knows the user by this device among the members', () => {
    const members = decodeGroupLedger(groupLedgerFixture(0)).members;
    expect(ownName(members, 'a1'.repeat(16))).toBe('暮色疾风');
    expect(ownName(members, '')).toBe('');
    expect(decodeSharedFolder({ path: '', deviceId: 'x' })).toEqual({ path: null, deviceId: 'x' });
  });
});

describe('GroupLedgerModel', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const model = (core: FakeCore, dialogs: Partial<Record<'folder' | 'save' | 'open', string | null>> = {}) =>
    new GroupLedgerModel({
      callCommand: core.callCommand,
      chooseFolder: async () => dialogs.folder ?? null,
      chooseSaveFile: async () => dialogs.save ?? null,
      chooseOpenFile: async () => dialogs.open ?? null,
      now: () => Date.now(),
      timers: browserTimers,
    });

  it('asks every second with the version on show while watched, reads again on a change, and stops when left', async () => {
    let version = 'v1';
    const core = new FakeCore()
      .value('get_shared_folder', { path: null, deviceId: 'aa' })
      .on('get_group_ledger', async (a) =>
        a?.unless === version ? { unchanged: true, version } : { ...groupLedgerFixture(0), version },
      );
    const m = model(core);
    m.setScope('group', 'all');
    const stop = m.watch(() => 'all');
    await flush();
    expect(m.state.group?.version).toBe('v1');
    await advance(GROUP_POLL_MS);
    await advance(GROUP_POLL_MS);
    const asked = core.calls.filter((c) => c.name === 'get_group_ledger').map((c) => c.args?.unless);
    expect(asked.slice(-2)).toEqual(['v1', 'v1']);
    version = 'v2';
    await advance(GROUP_POLL_MS);
    expect(m.state.group?.version).toBe('v2');
    stop();
    const before = core.count('get_group_ledger');
    await advance(5 * GROUP_POLL_MS);
    expect(core.count('get_group_ledger')).toBe(before);
    m.dispose();
  });

  it('keeps the last view when a later read fails, and says so', async () => {
    let fail = false;
    const core = new FakeCore().value('get_shared_folder', { path: null, deviceId: 'aa' }).on('get_group_ledger', async () => {
      if (fail) throw new Error('读取失败');
      return groupLedgerFixture(0);
    });
    const m = model(core);
    m.setScope('group', 'week');
    const stop = m.watch(() => 'week');
    await flush();
    fail = true;
    await advance(GROUP_POLL_MS);
    expect(m.state.group?.games.length).toBe(3);
    expect(m.state.error).toBe(`${PREFIX_GROUP_FAILED}读取失败`);
    fail = false;
    await advance(GROUP_POLL_MS);
    expect(m.state.error).toBe('');
    stop();
    m.dispose();
  });

  it('does not poll the 我的 view', async () => {
    const core = new FakeCore().value('get_shared_folder', { path: null, deviceId: 'aa' }).value('get_group_ledger', groupLedgerFixture(0));
    const m = model(core);
    const stop = m.watch(() => 'week');
    await advance(3 * GROUP_POLL_MS);
    expect(core.count('get_group_ledger')).toBe(0);
    stop();
    m.dispose();
  });
});
