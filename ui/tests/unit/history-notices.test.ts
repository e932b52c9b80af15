import { describe, expect, it, vi } from 'vitest';
import { HistoryNoticesModel, readHistoryNotices } from '../../src/models/history-notices';

const NOTICE = {
  unreadable: 3,
  copy: 'game_history.json.damaged-20261214-2105',
  text: '历史记录里有 3 局无法读取，原文件已另存为 game_history.json.damaged-20261214-2105',
};

describe('readHistoryNotices', () => {
  it.each([
    ['a reply with notices', { games: [], historyNotices: [NOTICE] }, [NOTICE]],
    ['a reply without the member: none stand', { games: [] }, []],
    ['entries without a text are skipped', { historyNotices: [{ unreadable: 1 }, NOTICE, 'x', null] }, [NOTICE]],
    ['a member that is not a list says nothing', { historyNotices: 'x' }, null],
    ['an array reply says nothing', [NOTICE], null],
    ['null says nothing', null, null],
  ])('%s', (_what, reply, expected) => {
    expect(readHistoryNotices(reply)).toEqual(expected);
  });
});

describe('HistoryNoticesModel', () => {
  it.each(['get_watch_state', 'settle_game', 'settle_games'] as const)(
    'the reply of %s shows the notices, and its reply without them ends them',
    async (name) => {
      let reply: unknown = { connection: 'connected', results: [], historyNotices: [NOTICE] };
      const model = new HistoryNoticesModel(async () => reply);
      await model.callCommand(name);
      expect(model.state.notices).toEqual([NOTICE]);
      reply = { connection: 'connected', results: [] };
      await model.callCommand(name);
      expect(model.state.notices).toEqual([]);
    },
  );

  it('takes the notices from the replies of history commands only, until dismissed', async () => {
    const replies: Record<string, unknown> = {
      get_history_games: { stored: 1, games: [], historyNotices: [NOTICE] },
      get_match_list: [],
      check_connection: { historyNotices: [{ ...NOTICE, text: '不该出现' }] },
      dismiss_history_notices: null,
    };
    const call = vi.fn(async (name: string) => replies[name]);
    const model = new HistoryNoticesModel(call);
    const seen: number[] = [];
    model.subscribe((s) => seen.push(s.notices.length));

    expect(await model.callCommand('get_history_games', { from: 0, to: 1 })).toBe(replies.get_history_games);
    expect(model.state.notices).toEqual([NOTICE]);
    await model.callCommand('check_connection');
    await model.callCommand('get_match_list');
    expect(model.state.notices).toEqual([NOTICE]);

    await model.dismiss();
    expect(call).toHaveBeenLastCalledWith('dismiss_history_notices');
    expect(model.state.notices).toEqual([]);
    expect(seen).toEqual([1, 0]);

    // A later reply without the member keeps it closed; one with it shows it again.
    replies.get_history_games = { stored: 1, games: [] };
    await model.callCommand('get_history_games');
    expect(model.state.notices).toEqual([]);
    replies.get_history_games = { stored: 1, games: [], historyNotices: [NOTICE] };
    await model.callCommand('get_history_games');
    expect(model.state.notices).toEqual([NOTICE]);
  });

  it('keeps the notice and says why when dismissing fails; a failed refresh changes nothing', async () => {
    const call = vi.fn(async (name: string) => {
      if (name === 'get_game_result') return { gameId: 1, historyNotices: [NOTICE] };
      throw new Error('历史记录正被另一个 Tallyfox 使用，请稍后再试');
    });
    const model = new HistoryNoticesModel(call);
    await model.callCommand('get_game_result', { gameId: 1 });
    await model.dismiss();
    expect(model.state.notices).toEqual([NOTICE]);
    expect(model.state.error).toBe('提示未能关闭：历史记录正被另一个 Tallyfox 使用，请稍后再试');
    await model.refresh();
    expect(call).toHaveBeenLastCalledWith('get_history_notices', undefined);
    expect(model.state.notices).toEqual([NOTICE]);
  });
});
